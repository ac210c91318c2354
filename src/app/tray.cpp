/*
 * Builds the tray menu and icon and turns their events into actions on the main window. Ids tie
 * the parts together: a menu entry with text carries one, a click brings it back, and the handler
 * compares it with fixed ids and then with a table of internal paths. Status texts reach the menu
 * another way, through a callable placed in the push context once the tray exists. The event
 * callbacks hold a reference to the application, which must therefore outlive the tray.
 */
#include "app/tray.hpp"

#include <array>
#include <memory>
#include <utility>

#include "app/main_window.hpp"
#include "base/output.hpp"
#include "base/thread.hpp"
#include "config/app_context.hpp"
#include "platform/event_loop.hpp"
#include "platform/tray.hpp"
#include "push/context.hpp"
#include "push/tray_status.hpp"
#include "shell/app.hpp"
#include "shell/autostart.hpp"

namespace qv {
namespace {

constexpr std::string_view no_icon = "Das QuenToriva-App-Symbol konnte nicht geladen werden.";

platform::TrayMenuEntry item(std::string_view id, std::string_view text, bool enabled = true) {
  return {std::string(id), std::string(text), enabled, false};
}
platform::TrayMenuEntry separator() { return {"", "", true, true}; }

// The entries that open an internal path.
struct PathEntry {
  std::string_view id;
  std::string_view path;
};
// An id here must equal the id of its menu entry, and some of those come from the tray_ constants,
// so the two have to change together. The daily entry has no row, because its path is looked up at
// each click.
constexpr std::array<PathEntry, 6> path_entries{{
    {"open_learn", "/pellvorn-uebung/"},
    {"open_assignments", "/aufgaben/"},
    {"open_offline", "/offline-lernen/"},
    {"open_mailbox", "/postfach/"},
    {"open_arena", "/quiz/"},
    {"open_settings", "/einstellungen/#pane-system"},
}};

std::string daily_target(App& app) {
  // The default path is the fallback twice: when there is no tray state, and when the stored path
  // cannot be had from it.
  if (!app.tray) return std::string(default_daily_target_path);
  return app.tray->daily_target_path.snapshot_or(std::string(default_daily_target_path));
}

void register_status_items(App& app) {
  if (!app.push_context) return;
  auto items = std::make_shared<TrayStatusMenuItems>();
  // Off the main thread the text change is queued without waiting; a failure changes nothing else.
  items->show = [](std::string_view id, const std::string& text) { (void)platform::tray_set_text(id, text); };
  // The object is filled before it is put into the context, so a reader never finds it without its
  // show function.
  app.push_context->tray_items.change([&](auto& held) { held = std::move(items); });
}

}  // namespace

std::vector<platform::TrayMenuEntry> build_tray_menu(App& app) {
  const TrayStatusLines plain;
  std::vector<platform::TrayMenuEntry> menu{
      item("app_info", "QuenToriva \u00b7 Version 0.2.0", false),
      item(tray_connection_id, plain.connection, false),
      separator(),
      item("open", "QuenToriva öffnen"),
      item("open_learn", "Lernen fortsetzen"),
      item(tray_daily_id, plain.daily),
      item(tray_assignments_id, plain.assignments),
      item("open_offline", "Offline-Lernen"),
      item(tray_mailbox_id, plain.mailbox),
      item(tray_arena_id, plain.arena),
      separator(),
  };
  // A first run that failed is tried again here; after one that worked this does nothing.
  apply_default_autostart_once(app);
  menu.push_back(item("open_settings", "Einstellungen"));
  menu.push_back(separator());
  menu.push_back(item("quit", "QuenToriva beenden"));
  return menu;
}

std::expected<void, Error> build_tray(App& app, bool started_hidden) {
  platform::TraySpec spec;
  spec.menu = build_tray_menu(app);
  const auto& icon = app.context->default_window_icon;
  if (!icon) report_fault(no_icon);
  spec.icon = platform::RgbaIcon{icon->pixels, icon->width, icon->height};
  spec.tooltip = "QuenToriva";
  spec.menu_on_left_click = false;
  spec.on_menu_event = [&app](std::string_view id) { on_tray_menu_event(app, id); };
  spec.on_icon_event = [&app](const platform::TrayIconEvent& event) { on_tray_icon_event(app, event); };
  // Only the first answer decides; a host that comes later finds the window as the user left it.
  spec.on_host_changed = [hidden = started_hidden](bool registered) mutable {
    // exchange clears the flag at the first answer: after a hidden start, a first answer of false
    // minimises the window, while true followed by false does nothing.
    if (std::exchange(hidden, false) && !registered) minimise_hidden_main_window();
  };
  if (auto built = platform::create_tray(std::move(spec)); !built) return std::unexpected(std::move(built.error()));
  // Registered once the menu can show the lines: a status that comes before only keeps its path.
  register_status_items(app);
  return {};
}

void on_tray_menu_event(App& app, std::string_view id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "quit") {
    platform::exit_app(0);
  } else if (id == tray_daily_id) {
    navigate_main_to_internal_path(app, daily_target(app));
  } else {
    for (const PathEntry& entry : path_entries) {
      if (entry.id == id) navigate_main_to_internal_path(app, entry.path);
    }
  }
}

void on_tray_icon_event(App& app, const platform::TrayIconEvent& event) {
  using platform::TrayIconEvent;
  // Press and release are separate button states; acting on the release alone keeps one click from
  // showing the window twice.
  if (event.kind == TrayIconEvent::Kind::click && event.button == platform::MouseButton::left &&
      event.state == TrayIconEvent::ButtonState::up) {
    show_main_window(app);
  }
}

}  // namespace qv
