/*
 * Gathers settings, execution mode, build constants and the prepared push registration into one
 * JSON record for the page. The desktop settings take a shorter path that can also be used alone:
 * read_system_settings makes a snapshot, and to_json gives it the page's member names. Most other
 * members are fixed values, not probed at run time.
 */
#include "shell/app_information.hpp"

#include "build_settings.hpp"
#include "config/app_config.hpp"
#include "platform/event_loop.hpp"
#include "shell/app.hpp"
#include "shell/autostart.hpp"
#include "shell/execution_mode.hpp"
#include "shell/settings_store.hpp"

namespace qv {
namespace {

constexpr int native_tabs_max = 50;  // the tab limit

}  // namespace

void to_json(Json& json, const SystemSettingsSnapshot& snapshot) {
  json = Json::object();
  json["autostartEnabled"] = snapshot.autostart_enabled;
  json["autostartMinimized"] = snapshot.autostart_minimized;
  json["closeBehavior"] = snapshot.close_behavior;
}

SystemSettingsSnapshot read_system_settings(App& app, std::string_view close_behavior, bool autostart_enabled) {
  return SystemSettingsSnapshot{
      .autostart_enabled = autostart_enabled,
      .autostart_minimized = read_bool_setting(app.settings, autostart_minimized_key, true),
      .close_behavior = std::string(close_behavior_name(parse_close_behavior(close_behavior).value_or(CloseBehavior::Ask))),
  };
}

Json system_settings_json(App& app, std::string_view close_behavior, bool autostart_enabled) {
  return Json(read_system_settings(app, close_behavior, autostart_enabled));
}

Json build_app_information(App& app, const PushRegistrationPublic& registration) {
  const CloseBehavior close_behavior = read_close_behavior(app.settings);
  // A failed read comes back as false, so an autostart error cannot stop the record from being
  // built.
  const bool autostart_enabled = read_autostart_enabled();
  Json system_settings = system_settings_json(app, close_behavior_name(close_behavior), autostart_enabled);

  ExecutionMode mode = detect_execution_mode();
  // One reading decides both `packageIdentity` and the push text, so the two cannot contradict
  // each other.
  const bool package_identity = current_app_user_model_id().has_value();
  const char* push_expectation = package_identity ? "WNS/Echtzeit bevorzugt · Polling-Fallback verfügbar"
                                                  : "Polling-Fallback · WNS benötigt Package Identity";

  Json info = Json::object();
  info["isNative"] = true;
  info["platform"] = "windows";
  info["runtime"] = std::string(platform::runtime_name());
  info["executionMode"] = std::string(mode.key);
  // Moves the label out, so `mode` should not be used for its label after this.
  info["executionModeLabel"] = std::move(mode.label);
  info["packageIdentity"] = package_identity;
  info["pushRuntimeExpectation"] = push_expectation;
  info["webview"] = "webview2";
  info["version"] = std::string(build::version);
  info["architecture"] = "x86_64";
  info["identifier"] = std::string(build::app_identifier);
  info["productName"] = std::string(build::product_name);
  info["deepLinkScheme"] = std::string(deep_link_scheme);
  info["passkeyMode"] = "system-browser";
  info["nativeNotifications"] = true;
  info["nativeDocumentWindow"] = true;
  info["windowState"] = true;
  info["autostart"] = true;
  info["trayQuickLinks"] = true;
  info["taskbarProgress"] = true;
  info["jumpList"] = true;
  info["customTitlebar"] = true;
  info["nativeTabs"] = true;
  info["nativeTabsVersion"] = 1;
  info["nativeTabsMax"] = native_tabs_max;
  info["localDiagnostics"] = true;
  info["localDiagnosticsVersion"] = 2;
  info["crashReports"] = true;
  info["pushMode"] = "wns-realtime-with-poll-fallback";
  // Without a collector the member is an empty object, so the page can rely on it being there.
  info["device"] = app.collect_device_information ? app.collect_device_information() : Json::object();
  info["systemSettings"] = std::move(system_settings);
  // The list of name and value pairs becomes a JSON object; a new entry has to keep that form, or
  // the whole list turns into an array.
  info["pushRegistration"] = Json{
      {"deviceId", registration.device_id},
      {"state", registration.state},
      {"challenge", registration.challenge},
      {"callbackPath", std::string(push_callback_path)},
  };
  info["buildMode"] = "production";
  return info;
}

}  // namespace qv
