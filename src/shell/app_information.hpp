// The record that tells the page what program it runs in (`window.quentorivaWindowsApp`), and the
// desktop settings the page is shown.
#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace qv {

struct App;

inline constexpr std::string_view push_callback_path = "/windows-app/push/callback/";

// The public half of the push registration prepared at this start.
struct PushRegistrationPublic {
  std::string device_id;
  std::string state;
  std::string challenge;
};

// What the page is told about the desktop settings.
struct SystemSettingsSnapshot {
  bool autostart_enabled = false;
  bool autostart_minimized = true;
  std::string close_behavior = "ask";  // "ask", "background" or "quit"
};

// {"autostartEnabled", "autostartMinimized", "closeBehavior"}.
void to_json(Json& json, const SystemSettingsSnapshot& snapshot);

// The snapshot for a close behaviour's stored name (anything but "quit" and "background" reads as
// "ask") and an autostart state; `autostart_minimized` is read from the settings store.
SystemSettingsSnapshot read_system_settings(App& app, std::string_view close_behavior, bool autostart_enabled);
Json system_settings_json(App& app, std::string_view close_behavior, bool autostart_enabled);

// Builds the record once per start; every member is always present. Cannot fail.
Json build_app_information(App& app, const PushRegistrationPublic& registration);

}  // namespace qv
