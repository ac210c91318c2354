// The page initialisation script: the embedded template filled for this start.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace qv {

struct App;
struct PushRegistrationPublic;

// The query key under which every bridge address of the script carries the run's secret. The
// platform layer takes a bridge route only with it: the script lives in the top frame alone.
inline constexpr std::string_view bridge_secret_key = "qvBridge";

// Markers are identifiers `__QV_<NAME>__` (upper-case letters, digits, '_') in the template text.
struct ScriptSlot {
  std::string_view marker;  // "__QV_APP_INFORMATION__"
  std::string value;        // a JavaScript literal, put in as it is
};

// Replaces every marker in one pass; values are not scanned again. Fails on a marker that is not in
// `slots` and on a slot whose marker the template does not hold.
[[nodiscard]] std::expected<std::string, Error> fill_script_template(std::string_view template_text,
                                                       std::span<const ScriptSlot> slots);

// The main initialisation script for an application-information record and the run's secret: the
// record as script-safe JSON, every route path, origin and the login address as JSON strings.
[[nodiscard]] std::expected<std::string, Error> fill_main_initialisation_script(const Json& record,
                                                                  std::string_view bridge_secret);

// Builds the application-information record and fills the script with it and `app.bridge_secret`.
[[nodiscard]] std::expected<std::string, Error> build_main_initialisation_script(App& app,
                                                                   const PushRegistrationPublic& registration);

// The run's hand-over token, derived from its secret (which it does not reveal): it names the event
// types on which the page script and the bridge channel's script meet at document start.
std::string bridge_handover(std::string_view bridge_secret);

// The bridge channel's script (WebViewSpec::channel_script) for the run's secret: the channel's name,
// the message limit and the hand-over token filled in.
std::expected<std::string, Error> fill_bridge_channel_script(std::string_view bridge_secret);

// An answer to the page: calls the page's function `window.<function>` with `argument` (script-safe
// JavaScript) when the page defines it, and does nothing otherwise.
std::string guarded_page_call(std::string_view function, std::string_view argument);

// The unfilled template as embedded.
std::string_view main_initialisation_script_template();

}  // namespace qv
