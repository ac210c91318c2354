/*
 * Turns the command line, the settings and the configuration into a main window, its web view and
 * a tray icon. The arguments decide first whether the window starts visible; then the push
 * registration goes into the initialisation script, which the main web view receives and the tab
 * state keeps a copy of. The window is created next, and the steps that navigate it or set its
 * icon follow, because they need it to exist. An error returned here ends the start in the caller,
 * while report_fault ends the process at once.
 */
#include "app/setup.hpp"

#include <algorithm>
#include <variant>

#include "app/deep_links.hpp"
#include "app/main_window.hpp"
#include "app/tray.hpp"
#include "base/output.hpp"
#include "diagnostics/context.hpp"
#include "diagnostics/init.hpp"
#include "platform/monitors.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "push/context.hpp"
#include "push/polling.hpp"
#include "push/push_state.hpp"
#include "base/thread.hpp"
#include "base/url.hpp"
#include "config/app_context.hpp"
#include "shell/app.hpp"
#include "shell/app_information.hpp"
#include "shell/autostart.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/init_script.hpp"
#include "shell/dispatcher.hpp"
#include "shell/execution_mode.hpp"
#include "shell/jump_list.hpp"
#include "shell/settings_store.hpp"
#include "shell/window_routes.hpp"
#include "tabs/tab_activation.hpp"
#include "tabs/tab_handlers.hpp"
#include "tabs/tabs_publication.hpp"
#include "tabs/tabs_session.hpp"
#include "tabs/tabs_state.hpp"

namespace qv {
namespace {

// An external or custom-scheme address in the definition is used as it stands; an address of
// another kind starts at the service's base address.
std::string start_address(const WindowDefinition& definition) {
  if (const auto* external = std::get_if<ExternalAddress>(&definition.address)) return external->url.href();
  if (const auto* custom = std::get_if<CustomSchemeAddress>(&definition.address)) return custom->url.href();
  return service_base_address();
}

platform::WindowSpec window_spec(const WindowDefinition& definition, bool visible) {
  platform::WindowSpec spec;
  spec.label = definition.window_label;
  spec.title = definition.window_title;
  spec.width = definition.width;
  spec.height = definition.height;
  spec.min_width = definition.min_width;
  spec.min_height = definition.min_height;
  spec.x = definition.x;
  spec.y = definition.y;
  spec.decorations = definition.decorations;
  spec.resizable = definition.resizable;
  spec.focused = definition.focused;
  spec.visible = visible;
  spec.prevent_overflow = true;
  return spec;
}

// The main web view goes to the restored main tab's address when that is an internal page other
// than the start page it already loads.
void restore_main_tab_address(App& app) {
  if (!app.tabs) return;
  std::optional<std::string> address;
  // The address is copied out so that the lock is free again before the navigation below. Tabs
  // without a primary entry, or a lock that is not obtained, leave the start page alone.
  if (auto tabs = app.tabs->tabs.lock()) {
    for (const WindowsTabEntry& entry : **tabs) {
      if (entry.primary) {
        address = entry.url;
        break;
      }
    }
  }
  if (!address) return;
  const auto url = parse_url(*address);
  if (!url || !is_internal_page_url(*url) || url->href() == service_base_address()) return;
  if (!platform::webview_exists(main_window_label)) return;
  if (auto done = platform::navigate(main_window_label, *url); !done) {
    err_line("QuenToriva Tabs: Haupttab konnte nicht wiederhergestellt werden: " + done.error().message);
  }
}

}  // namespace

// A start with --autostart, no route and the minimised setting on gives false; the same start with
// a route gives true, since a page was asked for.
bool main_window_visible(bool autostart, bool has_route, bool autostart_minimized) {
  if (autostart && !has_route) return !autostart_minimized;
  return true;
}

std::expected<void, Error> run_app_setup(App& app) {
  ensure_app_user_model_id();

  const auto route = jump_argument_route(app.arguments);
  const bool autostart = std::ranges::find(app.arguments, std::string_view("--autostart")) != app.arguments.end();
  // The setting is read only for an --autostart start without a route and counts as true when
  // nothing is stored. So a bare --autostart with no stored setting gives minimized = true and
  // visible = false, and the tray is later told of the hidden start.
  const bool minimized = autostart && !route && read_bool_setting(app.settings, autostart_minimized_key, true);
  const bool visible = main_window_visible(autostart, route.has_value(), minimized);
  apply_default_autostart_once(app);
  if (app.diagnostics) {
    const LogFolderInputs inputs = app.diagnostics->folder_inputs.value_or(LogFolderInputs{});
    report_failure("QuenToriva Windows-Diagnose: ", init_diagnostics(*app.diagnostics, inputs));
  }

  out_line("QuenToriva: Ausführungsmodus: " + detect_execution_mode().label + ".");

  if (!app.push_context) return fail(ErrorKind::not_found, "Der Windows-Push-Status fehlt.");
  auto prepared = prepare_push_registration(*app.push_context);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  const PushRegistrationPublic registration = public_push_registration(*prepared);
  auto script = build_main_initialisation_script(app, registration);
  if (!script) return std::unexpected(std::move(script.error()));
  // Copied here, because the script itself is moved into the web view's specification further
  // down.
  if (app.tabs) app.tabs->child_init_script.change([&](auto& stored) { stored = *script; });
  restore_tabs_session(app);

  const WindowDefinition* definition = find_window_definition(app.context->config, main_window_label);
  // report_fault does not return, so the definition is never null below.
  if (definition == nullptr) report_fault("Die Konfiguration des QuenToriva-Hauptfensters fehlt.");

  platform::WindowSpec window = window_spec(*definition, visible);
  const auto monitor = platform::primary_monitor();
  // Width and height from the definition are replaced by those worked out for the primary monitor.
  // The position is replaced one axis at a time, so an axis without a value keeps the definition's
  // x or y. An unknown monitor is passed on as an empty optional.
  const MainGeometry geometry = default_main_geometry(monitor ? std::optional(*monitor) : std::nullopt);
  window.width = geometry.width;
  window.height = geometry.height;
  if (geometry.x) window.x = geometry.x;
  if (geometry.y) window.y = geometry.y;

  platform::WebViewSpec webview;
  webview.label = definition->window_label;
  webview.url = start_address(*definition);
  webview.init_script = std::move(*script);
  // Built from the secret that run stored in the application; if this fails, the start ends before
  // a window exists.
  auto channel = fill_bridge_channel_script(app.bridge_secret);
  if (!channel) return std::unexpected(std::move(channel.error()));
  webview.channel_script = std::move(*channel);
  webview.on_navigation = main_webview_on_navigation(app);
  webview.on_page_load = [&app](std::string_view, platform::PageLoadEvent event, std::string_view url) {
    on_main_page_load(app, event, url);
    // Each new page learns the window's state without asking: the window may have opened maximised
    // (the saved state, a tiling window manager) before the page could hear of a change.
    if (event == platform::PageLoadEvent::finished) apply_window_state_script();
  };
  webview.on_title = [&app](std::string_view, std::string_view title) { on_main_title_changed(app, title); };
  if (auto built = platform::create_window(window, std::move(webview)); !built) return std::unexpected(built.error());

  restore_main_tab_address(app);
  publish_tabs_state(app);

  if (const auto& icon = app.context->default_window_icon) {
    const platform::RgbaIcon window_icon{icon->pixels, icon->width, icon->height};
    if (auto set = platform::window_set_icon(main_window_label, window_icon); !set) return std::unexpected(set.error());
  }

  // Comes after the restored tab's address, so that the page asked for on the command line
  // supersedes the restored one.
  if (route) navigate_main_to_internal_path(app, *route);
  // For the life of the process; the push exit hook stops and joins it.
  if (app.push_context && !start_push_polling(*app.push_context, app.push_context->polling)) {
    report_fault("Der Windows-Polling-Fallback konnte nicht starten.");
  }
  if (auto started = start_jump_list_thread(app.tasks); !started) report_fault(started.error());

  handle_deep_link_arguments(app, app.arguments);
  if (auto tray = build_tray(app, !visible); !tray) return std::unexpected(std::move(tray.error()));
  return {};
}

}  // namespace qv
