// The title-bar routes of the frameless main window and the taskbar progress route. They act on the
// main window whichever web view asked; only the window state is answered, always to "main".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows.hpp"

namespace qv {

struct App;
struct Url;

enum class WindowBridgeAction { Minimize, ToggleMaximize, Close, StartDragging, State };

// The action of a window route, none for any other address.
std::optional<WindowBridgeAction> window_bridge_action(const Url& url);

// Carries out a window route. Main thread.
void handle_window_bridge_route(App& app, const Url& url);

// The page answer for the window state: {"maximized": ...} in its guarded call.
std::string window_state_apply_script(bool maximized);

// Tells the main web view whether its window is maximised; a failed question counts as not.
void apply_window_state_script();

struct TaskbarProgress {
  platform::ProgressStatus status = platform::ProgressStatus::none;
  std::optional<std::uint64_t> value;  // 0..100 for normal, paused and error; none otherwise
};

// The progress a progress route asks for: `state` one of "none", "indeterminate", "normal", "paused",
// "error"; `current` (default 0) over `total` (default 100, 0 counts as 1) as a whole percentage.
std::optional<TaskbarProgress> read_taskbar_progress(const Url& url);

// Sets the main window's taskbar progress; nothing happens for an unknown state, and nothing is
// answered. Main thread.
void handle_progress_route(App& app, const Url& url);

}  // namespace qv
