// The routes through which the page reads and changes the program's own settings (start at sign-in,
// start hidden, close behaviour) and puts the main window back to its default size and place.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_information.hpp"
#include "shell/settings_store.hpp"

namespace qv {

struct App;
struct Url;

enum class SystemSettingsActionKind { Refresh, Autostart, AutostartBackground, CloseBehavior, WindowReset };

struct SystemSettingsAction {
  SystemSettingsActionKind kind = SystemSettingsActionKind::Refresh;
  bool enabled = false;                               // Autostart, AutostartBackground
  CloseBehavior close_behavior = CloseBehavior::Ask;  // CloseBehavior
};

// "1" and "true" give true, "0" and "false" false; anything else and a missing `enabled` none.
std::optional<bool> parse_enabled_query(const Url& url);

// The action a system route asks for; none for another address or a missing or unaccepted value.
std::optional<SystemSettingsAction> handle_system_settings_route(const Url& url);

// The snapshot as compact JSON with its keys in order.
std::string serialize_system_settings(const SystemSettingsSnapshot& snapshot);
// The page answers, each in its guarded call.
std::string system_settings_apply_script(const SystemSettingsSnapshot& snapshot);
std::string system_settings_result_apply_script(bool success, std::string_view message);

// Evaluate the answers in the web view `label` when it exists. Main thread.
void apply_system_settings_script(App& app, std::string_view label, std::string_view close_behavior,
                                  bool autostart_enabled);
void emit_system_settings_result(std::string_view label, bool success, std::string_view message);

// Puts the main window back to its default size and place, restored, shown and focused. Gives the
// success message or the failure message. Without a monitor it writes why on standard error and
// uses the default size, centred. Main thread.
[[nodiscard]] std::expected<std::string, std::string> reset_main_window();

// Carries out a system route: the action, then the answers to the requesting web view (or "main").
// Main thread.
void run_system_settings_route(App& app, const Url& url);

}  // namespace qv
