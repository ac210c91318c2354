/*
 * Turns two embedded page-script templates into finished scripts by putting JavaScript literals in
 * place of markers. fill_main_initialisation_script and fill_bridge_channel_script collect their
 * values as slots and pass them to fill_script_template, which does the scanning for both. The two
 * scripts meet through the token of bridge_handover, so both must be filled with the same secret
 * or their tokens differ. Nothing is kept between calls, and a failure gives an Error instead of a
 * half-filled script.
 */
#include "shell/init_script.hpp"

#include <algorithm>
#include <vector>

#include "base/crypto.hpp"
#include "base/url.hpp"
#include "build_settings.hpp"
#include "config/app_config.hpp"
#include "platform/webviews.hpp"
#include "shell/app.hpp"
#include "shell/app_information.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/scripts/embedded_scripts.hpp"

namespace qv {
namespace {

constexpr std::string_view marker_prefix = "__QV_";
constexpr std::string_view marker_suffix = "__";

// The run of such characters is taken greedily, so a marker ends at the first lower-case letter,
// space or punctuation. In __QV_A__B the run goes on through B, and the lookup sees __QV_A__B, not
// __QV_A__.
bool is_marker_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The result brings its own quotes, so a template must hold the bare marker without quotes around
// it.
std::string script_string(std::string_view text) { return dump_json_for_script(Json(std::string(text))); }

struct RouteSlot {
  std::string_view marker;
  std::string_view path;
};

// Template and table have to change together: an entry whose marker is not in the main template
// makes the fill fail, and so does a route marker in the template with no entry here.
constexpr RouteSlot route_slots[] = {
    {"__QV_ROUTE_PUSH_CLEAR__", route_path::push_clear},
    {"__QV_ROUTE_DOCUMENT_OPEN__", route_path::document_open},
    {"__QV_ROUTE_EXTERNAL_OPEN__", route_path::external_open},
    {"__QV_ROUTE_STATUS_CONNECTION__", route_path::status_connection},
    {"__QV_ROUTE_SYSTEM_SETTINGS_REFRESH__", route_path::system_settings_refresh},
    {"__QV_ROUTE_SYSTEM_SETTINGS_AUTOSTART__", route_path::system_settings_autostart},
    {"__QV_ROUTE_SYSTEM_SETTINGS_AUTOSTART_BACKGROUND__", route_path::system_settings_autostart_background},
    {"__QV_ROUTE_SYSTEM_SETTINGS_CLOSE_BEHAVIOR__", route_path::system_settings_close_behavior},
    {"__QV_ROUTE_SYSTEM_WINDOW_RESET__", route_path::system_window_reset},
    {"__QV_ROUTE_WINDOW_MINIMIZE__", route_path::window_minimize},
    {"__QV_ROUTE_WINDOW_TOGGLE_MAXIMIZE__", route_path::window_toggle_maximize},
    {"__QV_ROUTE_WINDOW_CLOSE__", route_path::window_close},
    {"__QV_ROUTE_WINDOW_START_DRAGGING__", route_path::window_start_dragging},
    {"__QV_ROUTE_WINDOW_STATE__", route_path::window_state},
    {"__QV_ROUTE_PERFORMANCE_LOG__", route_path::performance_log},
    {"__QV_ROUTE_DIAGNOSTICS_REPORT__", route_path::diagnostics_report},
    {"__QV_ROUTE_DIAGNOSTICS_SESSION__", route_path::diagnostics_session},
    {"__QV_ROUTE_DIAGNOSTICS_STATUS__", route_path::diagnostics_status},
    {"__QV_ROUTE_DIAGNOSTICS_OPEN_FOLDER__", route_path::diagnostics_open_folder},
    {"__QV_ROUTE_DIAGNOSTICS_CLEAR_CONFIRM__", route_path::diagnostics_clear_confirm},
    {"__QV_ROUTE_TABS_OPEN__", route_path::tabs_open},
    {"__QV_ROUTE_TABS_ACTIVATE__", route_path::tabs_activate},
    {"__QV_ROUTE_TABS_CLOSE__", route_path::tabs_close},
    {"__QV_ROUTE_TABS_STATE__", route_path::tabs_state},
    {"__QV_ROUTE_TABS_NAVIGATE__", route_path::tabs_navigate},
    {"__QV_ROUTE_TABS_HISTORY__", route_path::tabs_history},
    {"__QV_ROUTE_TAB_PROFILE_MENU__", route_path::tab_profile_menu},
    {"__QV_ROUTE_STATUS_PROGRESS__", route_path::status_progress},
};

}  // namespace

std::expected<std::string, Error> fill_script_template(std::string_view template_text,
                                                       std::span<const ScriptSlot> slots) {
  // Tracked by slot index, because a marker may stand in the template several times but has to
  // occur at least once.
  std::vector<bool> used(slots.size(), false);
  std::string out;
  out.reserve(template_text.size() + 4096);
  std::size_t pos = 0;
  while (true) {
    const std::size_t start = template_text.find(marker_prefix, pos);
    if (start == std::string_view::npos) break;
    std::size_t end = start + marker_prefix.size();
    while (end < template_text.size() && is_marker_char(template_text[end])) ++end;
    const std::string_view marker = template_text.substr(start, end - start);
    // Whole markers are compared, so __QV_BRIDGE_SECRET__ does not match inside
    // __QV_BRIDGE_SECRET_KEY__. Of two slots with the same marker the second is never found and
    // fails the fill below as unused.
    const auto slot = std::ranges::find(slots, marker, &ScriptSlot::marker);
    // The length test keeps the prefix's last underscore from doubling as part of the suffix:
    // __QV__ ends with two underscores but has 6 characters, 5 + 1, and is refused even when a
    // slot bears that name.
    if (slot == slots.end() || !marker.ends_with(marker_suffix) || marker.size() <= marker_prefix.size() + 1) {
      return fail(ErrorKind::invalid_argument, "Unbekannter Platzhalter im Seitenskript: " + std::string(marker));
    }
    out.append(template_text.substr(pos, start - pos));
    // Goes to the output while the scan stays in the template, so a record that happens to contain
    // marker text is copied through and cannot fail the fill.
    out.append(slot->value);
    used[static_cast<std::size_t>(slot - slots.begin())] = true;
    pos = end;
  }
  out.append(template_text.substr(pos));
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!used[i]) {
      return fail(ErrorKind::invalid_argument, "Platzhalter fehlt im Seitenskript: " + std::string(slots[i].marker));
    }
  }
  return out;
}

std::expected<std::string, Error> fill_main_initialisation_script(const Json& record,
                                                                  std::string_view bridge_secret) {
  if (!record.is_object()) return fail(ErrorKind::invalid_argument, "Der Datensatz der Windows-App ist kein JSON-Objekt.");
  // bridge_handover gives a well-formed token for an empty secret too, so an unset secret would go
  // unnoticed without this test.
  if (bridge_secret.empty()) return fail(ErrorKind::invalid_argument, "Das Geheimnis der Seitenbrücke fehlt.");

  // Resolved, never concatenated: the base address ends with "/" and the path starts with one.
  const auto base = parse_url(service_base_address());
  if (!base) return fail(ErrorKind::invalid_argument, "Die Basisadresse des Dienstes ist ungültig.");
  const auto login = parse_url(route_path::passkey_start, &*base);
  if (!login) return fail(ErrorKind::invalid_argument, "Die Anmeldeadresse des Dienstes ist ungültig.");
  const std::string origin = base->origin();
  // Built from the host constant and not from base, so a port in the base address does not carry
  // over.
  const std::string www_origin = "https://www." + std::string(build::service_host);

  std::vector<ScriptSlot> slots{
      {"__QV_APP_INFORMATION__", dump_json_for_script(record)},
      {"__QV_LOGIN_START_ADDRESS__", script_string(login->href())},
      {"__QV_SERVICE_ORIGIN__", script_string(origin)},
      {"__QV_SERVICE_WWW_ORIGIN__", script_string(www_origin)},
      {"__QV_BRIDGE_SECRET_KEY__", script_string(bridge_secret_key)},
      {"__QV_BRIDGE_SECRET__", script_string(bridge_secret)},
      {"__QV_BRIDGE_CHANNEL__", script_string(platform::bridge_channel)},
      {"__QV_BRIDGE_HANDOVER__", script_string(bridge_handover(bridge_secret))},
      {"__QV_BRIDGE_MESSAGE_LIMIT__", std::to_string(platform::max_bridge_message)},
  };
  for (const RouteSlot& route : route_slots) slots.push_back({route.marker, script_string(route.path)});
  return fill_script_template(main_initialisation_script_template(), slots);
}

std::expected<std::string, Error> build_main_initialisation_script(App& app,
                                                                   const PushRegistrationPublic& registration) {
  return fill_main_initialisation_script(build_app_information(app, registration), app.bridge_secret);
}

std::string bridge_handover(std::string_view bridge_secret) {
  // The fixed first line keeps this digest apart from a plain SHA-256 of the secret. The same
  // secret gives the same token; 16 of the 32 digest bytes are kept, which makes 32 hex digits.
  const Sha256Digest digest = sha256("bridge hand-over\n" + std::string(bridge_secret));
  return hex_lower(std::span<const std::uint8_t>(digest).first(16));
}

std::expected<std::string, Error> fill_bridge_channel_script(std::string_view bridge_secret) {
  if (bridge_secret.empty()) return fail(ErrorKind::invalid_argument, "Das Geheimnis der Seitenbrücke fehlt.");
  const ScriptSlot slots[] = {
      {"__QV_BRIDGE_CHANNEL__", script_string(platform::bridge_channel)},
      {"__QV_BRIDGE_MESSAGE_LIMIT__", std::to_string(platform::max_bridge_message)},
      {"__QV_BRIDGE_HANDOVER__", script_string(bridge_handover(bridge_secret))},
  };
  // A script that is not embedded becomes an empty template, which holds no marker, so the fill
  // fails on the first slot, __QV_BRIDGE_CHANNEL__, rather than returning an empty script.
  return fill_script_template(embedded_script("bridge_channel.js").value_or(std::string_view{}), slots);
}

// Both parts are pasted in as source text without escaping, so the caller must pass a plain
// function name and finished JavaScript. With f and 1 the result is: if (typeof window.f ===
// 'function') { window.f(1); }
std::string guarded_page_call(std::string_view function, std::string_view argument) {
  const std::string name = "window." + std::string(function);
  return "if (typeof " + name + " === 'function') { " + name + "(" + std::string(argument) + "); }";
}

std::string_view main_initialisation_script_template() {
  return embedded_script("main_initialisation.js").value_or(std::string_view{});
}

}  // namespace qv
