// The monitors of the desktop.
#pragma once

#include <cstdint>
#include <expected>

#include "platform/types.hpp"

namespace qv::platform {

struct Monitor {
  // Working area in physical pixels (the monitor minus panels and taskbars).
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  double scale = 1.0;
  // False where the desktop tells no working area (Wayland, an X display without a window manager
  // that publishes one): the area is then the whole output, panels included.
  bool work_area_known = true;
};

// Where a window may lie on a monitor, in logical pixels: the working area; where the desktop tells
// none, the output less unknown_area_margin logical pixels at each edge (at most a quarter of it),
// so that panels it did not tell of leave a window whole. For a monitor with a positive scale.
inline constexpr double unknown_area_margin = 48.0;
struct WindowArea {
  double x = 0, y = 0, width = 0, height = 0;
};
WindowArea window_area(const Monitor& monitor);

// The primary monitor with a working area and a positive scale, or why there is none. Main thread.
[[nodiscard]] std::expected<Monitor, Error> primary_monitor();

}  // namespace qv::platform
