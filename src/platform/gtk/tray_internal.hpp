// The GTK tray: a StatusNotifierItem with its menu exported over GDBus on the session bus (tray.cpp,
// the item and its registration; tray_menu.cpp, the menu). Main thread only.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.hpp"

namespace qv::platform::gtk {

inline constexpr const char* tray_item_path = "/StatusNotifierItem";
inline constexpr const char* tray_menu_path = "/MenuBar";

struct Tray {
  GDBusConnection* bus = nullptr;  // a reference of the shared session connection
  std::string app_identifier;      // the item's Id
  std::string tooltip;
  std::vector<std::uint8_t> argb;  // the icon as ARGB32, each pixel's bytes in network order
  std::int32_t width = 0, height = 0;
  std::vector<TrayMenuEntry> menu;  // item i has the menu id i + 1; the root is 0
  bool menu_on_left_click = false;
  std::function<void(std::string_view)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
  std::vector<bool> click_pending;  // per entry: a click waits for the main thread
  std::uint32_t revision = 1;
  std::function<void(bool)> on_host_changed;
  std::string bus_name;  // the item's own well-known name
  bool name_pending = true;  // the bus has not yet said whether the name is ours
  bool name_owned = false;
  bool watcher_pending = true;  // the bus has not yet said whether a watcher is there
  bool watcher_present = false;
  // The registration with the watcher: one call at a time, tried again with a short back-off after
  // a refusal, and from the start whenever a watcher or a host announces itself.
  bool registering = false;
  bool register_again = false;  // asked for while a call was under way
  bool accepted = false;        // the watcher took the item
  bool reading_host = false;    // asking the watcher whether a host is there
  bool host_present = true;     // the watcher's IsStatusNotifierHostRegistered
  int refusals = 0;             // in a row
  guint retry = 0;              // the back-off's timer
  std::optional<bool> reported;  // what the host handler was last told
};

// The tray once created; none before.
Tray* current_tray();

// ---- tray_menu.cpp
// Exports the menu at tray_menu_path; false when it cannot be.
bool export_tray_menu(Tray& tray);
// Tells the host that the item's text changed.
void announce_menu_text(Tray& tray, std::size_t index);

}  // namespace qv::platform::gtk
