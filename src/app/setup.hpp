// The set-up step: runs once on the main thread before the event loop.
#pragma once

#include <expected>
#include <string>

#include "base/error.hpp"

namespace qv {

struct App;

// Reads the command line, prepares the per-start state, builds the main window and wires deep links.
// An error ends the start.
[[nodiscard]] std::expected<void, Error> run_app_setup(App& app);

// Whether the main window starts visible: hidden only for "--autostart" without a route while
// `autostart_minimized` (default true) is set.
bool main_window_visible(bool autostart, bool has_route, bool autostart_minimized);

}  // namespace qv
