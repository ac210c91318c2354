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

// The primary monitor with a working area and a positive scale, or why there is none. Main thread.
[[nodiscard]] std::expected<Monitor, Error> primary_monitor();

}  // namespace qv::platform
