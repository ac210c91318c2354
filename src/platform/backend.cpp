// What both backends share of the seam: the front's upcalls and the monitor rule.
#include "platform/backend.hpp"

#include <atomic>
#include <cmath>
#include <utility>

namespace qv::platform {

bool usable(const Monitor& monitor) {
  return std::isfinite(monitor.scale) && monitor.scale > 0 && monitor.width > 0 && monitor.height > 0;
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
