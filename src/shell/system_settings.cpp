/*
 * Carries a settings request from a page to the system and back. run_system_settings_route has the
 * address parsed by handle_system_settings_route, lets run_action do the change, and then
 * evaluates two scripts in the requesting webview: a snapshot of the settings and the outcome with
 * its message. The snapshot is taken after the action, so a failed change is followed by a fresh
 * reading too. An address that does not parse is dropped without an answer.
 */
#include "shell/system_settings.hpp"

#include "base/json.hpp"
#include "base/output.hpp"
#include "base/url.hpp"
#include "config/app_config.hpp"
#include "platform/monitors.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "shell/app.hpp"
#include "shell/autostart.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/init_script.hpp"
#include "shell/window_geometry.hpp"

namespace qv {
namespace {

constexpr std::string_view start_saved = "Startverhalten wurde gespeichert.";
constexpr std::string_view close_saved = "Verhalten beim Schließen wurde gespeichert.";
constexpr std::string_view window_reset_done = "Fensterposition und Größe wurden zurückgesetzt.";
constexpr std::string_view autostart_failed = "Die Einstellung „Mit Windows starten“ konnte nicht geändert werden: ";
constexpr std::string_view size_failed = "Die Fenstergröße konnte nicht zurückgesetzt werden: ";
constexpr std::string_view monitor_failed = "Der Windows-Bildschirm konnte nicht ermittelt werden: ";
constexpr std::string_view system_prefix = "QuenToriva Windows-System: ";

using Outcome = std::expected<std::string, std::string>;

std::string current_close_behavior(App& app) {
  return std::string(close_behavior_name(read_close_behavior(app.settings)));
}

// The system's entry is changed first, so a refusal there leaves the store untouched. If the
// second step fails, the first is not undone: the outcome is an error, while the snapshot sent
// afterwards reads the autostart state anew.
Outcome change_autostart(App& app, bool enabled) {
  if (auto changed = set_autostart_enabled(enabled); !changed) {
    return std::unexpected(std::string(autostart_failed) + changed.error());
  }
  // Set to true whether autostart was switched on or off: the key records that a choice was made,
  // not which one.
  if (auto written = write_bool_setting(app.settings, autostart_initialized_key, true); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return std::string(start_saved);
}

Outcome run_action(App& app, const SystemSettingsAction& action) {
  switch (action.kind) {
    case SystemSettingsActionKind::Autostart:
      return change_autostart(app, action.enabled);
    case SystemSettingsActionKind::AutostartBackground:
      if (auto written = write_bool_setting(app.settings, autostart_minimized_key, action.enabled); !written) {
        return std::unexpected(std::move(written.error()));
      }
      return std::string(start_saved);
    case SystemSettingsActionKind::CloseBehavior:
      if (auto written = write_close_behavior(app.settings, action.close_behavior); !written) {
        return std::unexpected(std::move(written.error()));
      }
      return std::string(close_saved);
    case SystemSettingsActionKind::WindowReset:
      return reset_main_window();
    // run_system_settings_route answers Refresh itself and does not come here with it; the case
    // keeps the switch complete.
    case SystemSettingsActionKind::Refresh:
      break;
  }
  return std::string();
}

}  // namespace

// None covers both a missing parameter and other text: enabled=1 gives true, enabled=false gives
// false, enabled=TRUE or enabled=yes gives none.
std::optional<bool> parse_enabled_query(const Url& url) {
  const auto value = query_value(url, "enabled");
  if (!value) return std::nullopt;
  if (*value == "1" || *value == "true") return true;
  if (*value == "0" || *value == "false") return false;
  return std::nullopt;
}

std::optional<SystemSettingsAction> handle_system_settings_route(const Url& url) {
  // The last branch below takes whatever path is left for the close-behaviour route, so a route
  // newly admitted by this test needs its own branch before it.
  if (!is_system_settings_url(url)) return std::nullopt;
  const std::string_view path = url.path;
  if (path == route_path::system_settings_refresh) return SystemSettingsAction{SystemSettingsActionKind::Refresh};
  if (path == route_path::system_window_reset) return SystemSettingsAction{SystemSettingsActionKind::WindowReset};
  if (path == route_path::system_settings_autostart || path == route_path::system_settings_autostart_background) {
    const auto enabled = parse_enabled_query(url);
    if (!enabled) return std::nullopt;
    const auto kind = path == route_path::system_settings_autostart ? SystemSettingsActionKind::Autostart
                                                                    : SystemSettingsActionKind::AutostartBackground;
    return SystemSettingsAction{kind, *enabled};
  }
  // The close-behaviour route.
  const auto value = query_value(url, "value");
  if (!value) return std::nullopt;
  const auto behavior = parse_close_behavior(*value);
  if (!behavior) return std::nullopt;
  // The false just fills the place of enabled, which run_action does not read for this kind.
  return SystemSettingsAction{SystemSettingsActionKind::CloseBehavior, false, *behavior};
}

std::string serialize_system_settings(const SystemSettingsSnapshot& snapshot) {
  return dump_json_for_script(Json(snapshot));
}

std::string system_settings_apply_script(const SystemSettingsSnapshot& snapshot) {
  return guarded_page_call("__quentorivaApplyWindowsSystemSettings", serialize_system_settings(snapshot));
}

std::string system_settings_result_apply_script(bool success, std::string_view message) {
  // Built as JSON, not by joining text, because the message may hold error text with quotes or
  // line breaks that would break the script.
  Json result = Json::object();
  result["message"] = std::string(message);
  result["success"] = success;
  return guarded_page_call("__quentorivaApplyWindowsSystemSettingsResult", dump_json_for_script(result));
}

void apply_system_settings_script(App& app, std::string_view label, std::string_view close_behavior,
                                  bool autostart_enabled) {
  // The webview may have been closed since the request; then the settings are not read at all.
  if (!platform::webview_exists(label)) return;
  const SystemSettingsSnapshot snapshot = read_system_settings(app, close_behavior, autostart_enabled);
  (void)platform::evaluate_script(label, system_settings_apply_script(snapshot));
}

void emit_system_settings_result(std::string_view label, bool success, std::string_view message) {
  if (!platform::webview_exists(label)) return;
  (void)platform::evaluate_script(label, system_settings_result_apply_script(success, message));
}

// Unmaximising comes first so that size and position apply to the normal window. The first checked
// step that fails ends the reset without undoing earlier ones, so a failed size change leaves the
// window unmaximised.
std::expected<std::string, std::string> reset_main_window() {
  const std::string_view main = main_window_label;
  if (!platform::webview_exists(main)) {
    return std::unexpected(std::string("Die QuenToriva-Hauptansicht wurde nicht gefunden."));
  }
  (void)platform::window_unmaximize(main);
  // No monitor at all gives the default size, centred; a question that failed ends the reset.
  const auto monitor = platform::primary_monitor();
  if (!monitor && monitor.error().kind != ErrorKind::not_found) {
    return std::unexpected(std::string(monitor_failed) + monitor.error().message);
  }
  const MainGeometry geometry = default_main_geometry(monitor ? std::optional(*monitor) : std::nullopt);
  // Sized before it is placed, since centring depends on the final size.
  if (auto sized = platform::window_set_size(main, geometry.width, geometry.height); !sized) {
    return std::unexpected(std::string(size_failed) + sized.error().message);
  }
  // Both coordinates are needed; with one missing the window is centred.
  if (geometry.x && geometry.y) {
    if (auto placed = platform::window_set_position(main, *geometry.x, *geometry.y); !placed) {
      return std::unexpected("Die Fensterposition konnte nicht zurückgesetzt werden: " + placed.error().message);
    }
  } else if (auto centred = platform::window_center(main); !centred) {
    return std::unexpected("Das Fenster konnte nicht zentriert werden: " + centred.error().message);
  }
  (void)platform::window_show(main);
  (void)platform::window_focus(main);
  // Showing and focusing have no say in the outcome, as the geometry is already set by then.
  return std::string(window_reset_done);
}

void run_system_settings_route(App& app, const Url& url) {
  const auto action = handle_system_settings_route(url);
  if (!action) return;
  // Without the hook the answer goes to the main window.
  const std::string target = app.resolve_source_tab ? app.resolve_source_tab(app, url) : std::string(main_window_label);

  if (action->kind == SystemSettingsActionKind::Refresh) {
    apply_system_settings_script(app, target, current_close_behavior(app), read_autostart_enabled());
    if (app.publish_network_profile) app.publish_network_profile(target);
    return;
  }
  const Outcome outcome = run_action(app, *action);
  if (!outcome) err_line(std::string(system_prefix) + outcome.error());
  // Sent before the result, and after a failure too: if the page asked for quit but the save
  // failed with ask still stored, the snapshot carries ask again.
  apply_system_settings_script(app, target, current_close_behavior(app), read_autostart_enabled());
  emit_system_settings_result(target, outcome.has_value(), outcome ? *outcome : outcome.error());
}

}  // namespace qv
