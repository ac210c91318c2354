// Time as the shell reads it: a record of two callables, so that tests can set the time.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

namespace qv {

struct Clock {
  std::function<std::chrono::steady_clock::time_point()> now;
  // Waits `duration`; false when `stop` was requested before it ran out.
  std::function<bool(std::chrono::nanoseconds duration, std::stop_token stop)> wait_for;
};

// The monotonic clock and a wait that a stop request ends early.
Clock steady_clock_source();

}  // namespace qv
