// The application's tray icon and its menu.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace qv::platform {

// One entry of the tray icon's menu: a separator, or an item with an id (unique in the menu) and a
// text. Entries carry no keyboard accelerators.
struct TrayMenuEntry {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  bool separator = false;
};

enum class MouseButton { left, right, middle };
// What the pointer did on the icon. A click is reported when its button is released (`up`) and,
// where the desktop reports it, when it is pressed (`down`).
struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave } kind = Kind::click;
  MouseButton button = MouseButton::left;
  enum class ButtonState { down, up } state = ButtonState::up;
};

struct TraySpec {
  RgbaIcon icon;  // copied; the same limits as window_set_icon
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  bool menu_on_left_click = false;  // false: a left click goes to on_icon_event, not to the menu
  std::function<void(std::string_view id)> on_menu_event;           // main thread, a chosen item
  std::function<void(const TrayIconEvent& event)> on_icon_event;  // main thread
  // Main thread: whether a host shows the icon, first once the desktop has answered (a host took it,
  // there is none, or it kept refusing), then at every change.
  std::function<void(bool registered)> on_host_changed;
};

// Puts the application's one tray icon with its menu in the desktop's notification area. Main
// thread. An icon, separator or id the menu cannot carry is refused (invalid_argument); a second
// tray is refused too. Where the desktop has no notification area yet, the icon waits for one: that
// is logged once and is no error.
[[nodiscard]] Result create_tray(TraySpec spec);
// Changes the text of the menu item `id` (not_found when the tray or the item does not exist). From
// any thread: off the main thread the change is queued there and the call returns without waiting;
// once the event loop has ended nothing is queued and the call fails.
[[nodiscard]] Result tray_set_text(std::string_view id, std::string text);
// Whether the tray icon is registered with a host that shows it now; false before create_tray and
// while no host has taken it. From any thread.
bool tray_registered();

}  // namespace qv::platform
