// The main window: its geometry, showing it, and moving its web view to an internal path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "platform/types.hpp"
#include "shell/window_geometry.hpp"

namespace qv {

struct App;
struct Url;

// Unminimises, shows and focuses the main window; from any thread; failures are ignored.
// `activation_token`: the one a later start handed over, which lets the desktop raise the window.
void show_main_window(App& app, std::string activation_token = {});

// "In the background": hidden while a tray host shows the icon that brings it back, else minimised,
// so that the task list still offers it. Main thread; failures are ignored.
void send_main_window_to_background();
// A hidden start without a tray host: the hidden main window is shown minimised. Main thread.
void minimise_hidden_main_window();

// Only the main window's size, position and maximised state are kept across starts.
bool window_state_filter(std::string_view label);

// 1 to 2048 bytes, starting with "/" but not "//", without NUL.
bool is_internal_path(std::string_view path);

// Joins an internal path to the service base address and, on the main thread, shows the main window
// and navigates the main web view there. From any thread.
void navigate_main_to_internal_path(App& app, std::string_view path, std::string activation_token = {});

}  // namespace qv
