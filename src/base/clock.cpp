/*
 * Fills the Clock record with the real clocks and turns its wall time into seconds.
 */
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
            // The predicate is constantly false, so a spurious wake-up sleeps on until the
            // duration ends or a stop is requested.
            woken.wait_for(held, stop, duration, [] { return false; });
            return !stop.stop_requested();
          },
      .wall_now = [] { return std::chrono::system_clock::now(); },
  };
}

std::uint64_t unix_seconds_now(const Clock& clock) {
  // A clock without wall_now falls back to the system's.
  const auto now = clock.wall_now ? clock.wall_now() : std::chrono::system_clock::now();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace qv
