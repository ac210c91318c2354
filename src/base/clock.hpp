// Time as the shell reads it: a record of two callables, so that tests can set the time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace qv {

struct Clock {
  std::function<std::chrono::steady_clock::time_point()> now{};
  // Waits `duration`; false when `stop` was requested before it ran out.
  std::function<bool(std::chrono::nanoseconds duration, std::stop_token stop)> wait_for{};
  // Wall-clock time, for what is due at a time of day or survives a restart.
  std::function<std::chrono::system_clock::time_point()> wall_now{};
};

// Whole seconds since 1970 by the clock's wall time; a time before 1970 counts as 0.
std::uint64_t unix_seconds_now(const Clock& clock);

// The monotonic clock and a wait that a stop request ends early.
Clock steady_clock_source();

}  // namespace qv
