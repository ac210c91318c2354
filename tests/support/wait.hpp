// Waiting for what another thread or process does: the one way tests wait. Asks again and again
// until the answer holds, within a bound generous enough for a loaded two-core machine.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>

namespace qv::test {

// A wait that ends in time costs nothing of it.
inline constexpr std::chrono::milliseconds generous_wait{60'000};
inline constexpr std::chrono::milliseconds wait_step{10};

// Asks `probe` until its answer holds (true, an engaged optional, a non-null pointer) or `bound` has
// passed, and gives its last answer. It is asked at least once, and once more after the bound. A wait
// that runs out writes "waited N ms for WHAT" to standard error, so the check that fails next says
// what it missed.
template <class Probe>
auto eventually(std::string_view what, Probe&& probe, std::chrono::milliseconds bound = generous_wait,
                std::chrono::milliseconds step = wait_step) -> decltype(probe()) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const bool last = std::chrono::steady_clock::now() >= until;
    auto answer = probe();
    if (answer) return answer;
    if (last) {
      std::fprintf(stderr, "waited %lld ms for %.*s\n", static_cast<long long>(bound.count()),
                   static_cast<int>(what.size()), what.data());
      return answer;
    }
    std::this_thread::sleep_for(step);
  }
}

// Returns once `stop` is requested: the body of a task that ends only when told.
inline void wait_for_stop(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock held(mutex);
  woken.wait(held, stop, [] { return false; });
}

}  // namespace qv::test
