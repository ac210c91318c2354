// A clock that moves only when told: waits return at once, move the time on by what they asked for
// and are remembered.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "base/clock.hpp"

namespace qv::test {

struct ManualClock {
  mutable std::mutex mutex;
  std::chrono::steady_clock::time_point current{std::chrono::hours(1000)};
  std::vector<std::chrono::nanoseconds> waits;

  void advance(std::chrono::nanoseconds by) {
    std::lock_guard held(mutex);
    current += by;
  }
  std::chrono::steady_clock::time_point now() const {
    std::lock_guard held(mutex);
    return current;
  }
  std::vector<std::chrono::nanoseconds> recorded_waits() const {
    std::lock_guard held(mutex);
    return waits;
  }
  Clock clock() {
    return Clock{
        .now = [this] { return now(); },
        .wait_for =
            [this](std::chrono::nanoseconds duration, std::stop_token stop) {
              std::lock_guard held(mutex);
              waits.push_back(duration);
              current += duration;
              return !stop.stop_requested();
            },
    };
  }
};

}  // namespace qv::test
