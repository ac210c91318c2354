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
// Kept free at each edge of an output whose working area is unknown, for the panels it may have.
constexpr double unknown_area_margin = 48.0;

bool usable(const platform::Monitor& monitor) {
  return std::isfinite(monitor.scale) && monitor.scale > 0 && monitor.width > 0 && monitor.height > 0;
}

}  // namespace

MainGeometry default_main_geometry(const std::optional<platform::Monitor>& monitor) {
  if (!monitor || !usable(*monitor)) return {fallback_width, fallback_height, std::nullopt, std::nullopt};
  const double s = monitor->scale;
  double left = monitor->x / s, top = monitor->y / s;
  double logical_width = monitor->width / s, logical_height = monitor->height / s;
  if (!monitor->work_area_known) {
    // Never more than a quarter of the output on each side.
    const double across = std::min(unknown_area_margin, logical_width / 4);
    const double down = std::min(unknown_area_margin, logical_height / 4);
    left += across;
    top += down;
    logical_width -= 2 * across;
    logical_height -= 2 * down;
  }
  const double width = std::min(logical_width, max_width);
  return {width, logical_height, left + (logical_width - width) * centring, top};
}

}  // namespace qv
