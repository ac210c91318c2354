// The tray icon: its fourteen-entry menu with the status lines, and what its menu and icon events do.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.hpp"

namespace qv {

struct App;

// The menu in order, with its first texts. Between the eleventh entry (the separator below the
// arena) and the twelfth (settings) the default start at sign-in is applied once more.
std::vector<platform::TrayMenuEntry> build_tray_menu(App& app);

// Builds the menu and the icon (the default window icon, tooltip "QuenToriva", no menu on a left
// click) and registers the status entries, so that the tray status reaches the menu. A missing
// default window icon is a fatal fault; a tray that cannot be built is the error. After a hidden start
// (`started_hidden`) the main window is shown minimised when the desktop's first answer is that no
// tray host shows the icon.
[[nodiscard]] std::expected<void, Error> build_tray(App& app, bool started_hidden = false);

// The menu handler: the entry's id decides (exact comparison); unknown ids do nothing.
void on_tray_menu_event(App& app, std::string_view id);
// The icon handler: a left click, when its button is released, shows the main window.
void on_tray_icon_event(App& app, const platform::TrayIconEvent& event);

}  // namespace qv
