/*
 * Turns a monitor's working area into the main window's geometry, falling back to a fixed size
 * without a position when the monitor cannot be used.
 */
#include "shell/window_geometry.hpp"

#include <algorithm>
#include <cmath>

#include "platform/monitors.hpp"

namespace qv {
namespace {

constexpr double max_width = 1920.0;
constexpr double centring = 0.5;
constexpr double fallback_width = 1600.0;
constexpr double fallback_height = 900.0;

bool usable(const platform::Monitor& monitor) {
  return std::isfinite(monitor.scale) && monitor.scale > 0 && monitor.width > 0 && monitor.height > 0;
}

}  // namespace

MainGeometry default_main_geometry(const std::optional<platform::Monitor>& monitor) {
  if (!monitor || !usable(*monitor)) return {fallback_width, fallback_height, std::nullopt, std::nullopt};
  const platform::WindowArea area = platform::window_area(*monitor);
  const double width = std::min(area.width, max_width);
  // A working area 2560 wide at x = 0 gives a width of 1920 and x = 0 + 640 * 0.5 = 320.
  return {width, area.height, area.x + (area.width - width) * centring, area.y};
}

}  // namespace qv
