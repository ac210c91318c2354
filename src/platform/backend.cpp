// What both backends share of the seam: the front's upcalls and the monitor rules.
#include "platform/backend.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace qv::platform {

bool usable(const Monitor& monitor) {
  return std::isfinite(monitor.scale) && monitor.scale > 0 && monitor.width > 0 && monitor.height > 0;
}

WindowArea window_area(const Monitor& monitor) {
  const double s = monitor.scale;
  WindowArea area{monitor.x / s, monitor.y / s, monitor.width / s, monitor.height / s};
  if (!monitor.work_area_known) {
    const double across = std::min(unknown_area_margin, area.width / 4);
    const double down = std::min(unknown_area_margin, area.height / 4);
    area = {area.x + across, area.y + down, area.width - 2 * across, area.height - 2 * down};
  }
  return area;
}

}  // namespace qv::platform

namespace qv::platform::backend {

namespace {
std::atomic<const Upcalls*> given{nullptr};
}  // namespace

// Never freed: threads that outlive main() may still call up. The front starts a backend once.
void keep_upcalls(Upcalls front) { given.store(new Upcalls(std::move(front))); }

const Upcalls& upcalls() {
  static const Upcalls none;
  const Upcalls* kept = given.load();
  return kept ? *kept : none;
}

}  // namespace qv::platform::backend
