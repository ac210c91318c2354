#include "base/clock.hpp"

#include <condition_variable>
#include <mutex>

namespace qv {

Clock steady_clock_source() {
  return Clock{
      .now = [] { return std::chrono::steady_clock::now(); },
      .wait_for =
          [](std::chrono::nanoseconds duration, std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any woken;
            std::unique_lock held(mutex);
            woken.wait_for(held, stop, duration, [] { return false; });
            return !stop.stop_requested();
          },
  };
}

}  // namespace qv
