/*
 * Checks when a Guarded value becomes poisoned and what its accessors do afterwards. The rule the
 * tests pin down is that an exception must start while the lock is held and leave through it; one
 * caught inside, or one already in flight when the lock is taken, does not count.
 */
#include "base/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Leaves the lock by an exception and swallows it outside, so the caller gets a poisoned value and
// no exception. The inner scope matters: held is destroyed during the unwinding, before the
// handler runs.
void poison(qv::Guarded<std::vector<int>>& guarded) {
  try {
    auto held = guarded.lock();
    ASSERT_TRUE(held.has_value());
    (*held)->push_back(1);
    throw std::runtime_error("failure while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

TEST(Guarded, AnExceptionUnwindingThroughTheLockPoisonsIt) {
  qv::Guarded<std::vector<int>> guarded;
  EXPECT_FALSE(guarded.poisoned());
  poison(guarded);
  EXPECT_TRUE(guarded.poisoned());
  EXPECT_FALSE(guarded.lock().has_value());
}

TEST(Guarded, PoisonedReadsTakeTheDefaultAndChangesGiveUp) {
  qv::Guarded<std::vector<int>> guarded(std::vector<int>{7, 8});
  EXPECT_EQ(guarded.read([](const auto& v) { return v.size(); }, std::size_t{0}), 2u);
  poison(guarded);
  // The vector now holds 7, 8 and 1, but the read gives the default 0 and not 3.
  EXPECT_EQ(guarded.read([](const auto& v) { return v.size(); }, std::size_t{0}), 0u);
  bool ran = false;
  // A change has no default to fall back on, so it returns false and does not call the function;
  // ran proves that.
  EXPECT_FALSE(guarded.change([&](auto& v) {
    ran = true;
    v.clear();
  }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(guarded.snapshot_or({42}), std::vector<int>{42});
}

TEST(Guarded, AnExceptionCaughtInsideTheLockedRegionDoesNotPoison) {
  qv::Guarded<int> guarded(1);
  {
    // The surrounding block ends held, so the checks below run with the lock given back.
    auto held = guarded.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
    **held = 2;
  }
  EXPECT_FALSE(guarded.poisoned());
  EXPECT_EQ(guarded.snapshot_or(0), 2);
}

TEST(Guarded, TakingTheLockWhileAnotherExceptionIsInFlightDoesNotPoison) {
  qv::Guarded<int> guarded(1);
  struct Cleanup {
    qv::Guarded<int>& g;
    // Runs during the unwinding, so an exception is in flight both when the lock is taken and when
    // it is released. A check that merely asked whether one is in flight would poison the value
    // here.
    ~Cleanup() { g.change([](int& v) { v = 5; }); }
  };
  try {
    Cleanup cleanup{guarded};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(guarded.poisoned());
  EXPECT_EQ(guarded.snapshot_or(0), 5);
}

TEST(Guarded, SerialisesChangesFromSeveralThreads) {
  qv::Guarded<long> guarded(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each thread adds 10000, four make 40000. An increment outside the lock could lose updates
      // and end lower.
      for (int i = 0; i < 10000; ++i) guarded.change([](long& v) { ++v; });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(guarded.snapshot_or(-1), 40000);
}

}  // namespace
