// The main window: its geometry, showing it, and moving its web view to an internal path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace qv {

struct App;
struct Url;

inline constexpr std::string_view main_label = "main";

struct MainGeometry {
  double width = 0, height = 0;
  std::optional<double> x, y;  // absent: the definition's position applies
};

// Inner size and position of the main window for the primary monitor: as high as the working area,
// at most 1920 logical pixels wide and centred; 1600 × 900 without a usable monitor.
MainGeometry main_geometry(const std::optional<platform::Monitor>& monitor);

// Unminimises, shows and focuses the main window; from any thread; failures are ignored.
void show_main_window(App& app);

// Only the main window's size, position and maximised state are kept across starts.
bool window_state_filter(std::string_view label);

// 1 to 2048 bytes, starting with "/" but not "//", without NUL.
bool is_internal_path(std::string_view path);

// Joins an internal path to the service base address and, on the main thread, shows the main window
// and navigates the main web view there. From any thread.
void navigate_main_to_internal_path(App& app, std::string_view path);

// Sorts one address of the deep-link scheme: "auth" completes the login, "open" opens its path.
void handle_deep_link(App& app, const Url& url);

// A later start of the program handed over its arguments.
void on_second_instance(App& app, const std::vector<std::string>& arguments);

}  // namespace qv
