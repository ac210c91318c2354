// Top-level windows, each holding one web view, their events and their saved state.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/types.hpp"
#include "platform/webviews.hpp"

namespace qv::platform {

struct WindowSpec {
  std::string label;  // also the label of its web view
  std::string title;
  double width = 800, height = 600;  // inner size, logical pixels
  std::optional<double> min_width, min_height;
  std::optional<double> x, y;  // logical position; absent: the system places it
  bool decorations = true;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  bool prevent_overflow = false;  // shrink to the monitor's working area
  bool centered = false;          // centred on the screen (x and y are then ignored)
};

// Builds a window holding one web view with the window's label.
[[nodiscard]] Result create_window(const WindowSpec& window, WebViewSpec webview);
bool window_exists(std::string_view label);  // from any thread

[[nodiscard]] Result window_unminimize(std::string_view label);
[[nodiscard]] Result window_show(std::string_view label);
[[nodiscard]] Result window_hide(std::string_view label);
// Gives the window the focus: the window event handler sees focus_lost for the window that had it
// and focus_gained for this one. `activation_token`, the token of the start that asked for the
// window (SecondStart), lets a desktop that raises windows only for one raise it. Where the desktop
// offers no way to raise a window, one that is not active is hidden and shown again.
[[nodiscard]] Result window_focus(std::string_view label, std::string_view activation_token = {});
// Sides 1..4096 with width*height*4 bytes; others are refused.
[[nodiscard]] Result window_set_icon(std::string_view label, const RgbaIcon& icon);

[[nodiscard]] Result window_minimize(std::string_view label);
// The window manager carries maximise and unmaximise out later (or not at all): window_is_maximized
// answers the new state once the window event maximized_changed comes.
[[nodiscard]] Result window_maximize(std::string_view label);
[[nodiscard]] Result window_unmaximize(std::string_view label);
[[nodiscard]] std::expected<bool, Error> window_is_maximized(std::string_view label);
// The same request the system's close button sends: the window event handler sees close_requested.
[[nodiscard]] Result window_request_close(std::string_view label);
// Lets the user move the window with the mouse button that is down now.
[[nodiscard]] Result window_start_dragging(std::string_view label);
[[nodiscard]] Result window_center(std::string_view label);
// Inner size and position, logical; non-finite values and sizes not above zero are refused.
[[nodiscard]] Result window_set_size(std::string_view label, double width, double height);
[[nodiscard]] Result window_set_position(std::string_view label, double x, double y);

struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
};
// Inner size in physical pixels and the scale factor. From any thread.
[[nodiscard]] std::expected<PhysicalSize, Error> window_inner_size(std::string_view label);
[[nodiscard]] std::expected<double, Error> window_scale_factor(std::string_view label);

// The progress shown on the program's taskbar button; `value` 0..100 for normal, paused and error.
enum class ProgressStatus { none, indeterminate, normal, paused, error };
[[nodiscard]] Result window_set_progress(std::string_view label, ProgressStatus status, std::optional<std::uint64_t> value);

// maximized_changed: the maximised state changed, asked for or done by the window manager itself
// (its keys, a double click on a title it draws, snapping).
enum class WindowEvent { close_requested, resized, moved, focus_gained, focus_lost, destroyed, maximized_changed };
// Main thread, for every window. For close_requested the result says whether the window may close
// (false keeps it open); it is ignored for the other events.
using WindowEventHandler = std::function<bool(std::string_view label, WindowEvent event)>;
void set_window_event_handler(WindowEventHandler handler);

// Keeps the size, position and maximised state of every window that `keep` accepts in `file`:
// restored when such a window is built (fitted to the monitors, see front/contract.hpp), saved when
// the application exits in order; a maximised window keeps its normal size and position.
void persist_window_state(std::filesystem::path file, std::function<bool(std::string_view label)> keep);

}  // namespace qv::platform
