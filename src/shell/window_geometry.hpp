// The main window's default size and place: what the set-up gives it and what the window reset
// puts back.
#pragma once

#include <optional>

#include "platform/monitors.hpp"

namespace qv {

struct MainGeometry {
  double width = 0, height = 0;
  std::optional<double> x, y;  // absent: no monitor to place it on
};

// Inner size and position for the primary monitor's working area: as high as the area, at most 1920
// logical pixels wide, centred horizontally, top at the area's top. Where the working area is not
// known, the area is the output less 48 logical pixels at each edge (at most a quarter of it), so
// that panels the desktop did not tell of leave the window whole. 1600 × 900 without a usable
// monitor (none, or a size or scale that gives no finite positive logical size).
MainGeometry default_main_geometry(const std::optional<platform::Monitor>& monitor);

}  // namespace qv
