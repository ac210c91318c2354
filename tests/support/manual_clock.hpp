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
  // Wall time: 2026-01-01 00:00 UTC; moves with every advance and wait.
  std::chrono::system_clock::time_point wall{std::chrono::seconds(1767225600)};
  std::vector<std::chrono::nanoseconds> waits;

  void advance(std::chrono::nanoseconds by) {
    std::lock_guard held(mutex);
    current += by;
    wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
  }
  void set_wall(std::chrono::system_clock::time_point to) {
    std::lock_guard held(mutex);
    wall = to;
  }
  std::chrono::system_clock::time_point wall_now() const {
    std::lock_guard held(mutex);
    return wall;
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
              wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(duration);
              return !stop.stop_requested();
            },
        .wall_now = [this] { return wall_now(); },
    };
  }
};

}  // namespace qv::test
