/*
 * Runs tasks in a group and checks that it counts them, drains them and stops them when it ends,
 * then checks the steady clock's wait on its own. Tasks report through an atomic counter and a
 * latch.
 */
#include "base/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>

#include "base/clock.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroup, RunsTasksAndStopsWaitingOnesAtTheEnd) {
  std::atomic<int> finished{0};
  std::latch started(2);
  const Clock clock = steady_clock_source();
  {
    // The inner scope ends the group while the counter, latch and clock that its tasks hold by
    // reference still exist.
    TaskGroup group;
    ASSERT_TRUE(spawn_task(group, "quick", [&](std::stop_token) { ++finished; }));
    EXPECT_TRUE(wait_tasks_idle(group, 30s));
    EXPECT_EQ(finished.load(), 1);
    // Two tasks wait far longer than any test runs; ending the group stops them.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(spawn_task(group, "waiting", [&](std::stop_token stop) {
        started.count_down();
        if (!clock.wait_for(std::chrono::hours(1), stop)) ++finished;
      }));
    }
    // Both waits must have begun before the group ends, or the final count could depend on timing.
    started.wait();
    EXPECT_FALSE(wait_tasks_idle(group, 0ms));
  }
  EXPECT_EQ(finished.load(), 3);
}

TEST(TaskGroup, RefusesTasksOnceStopped) {
  TaskGroup group;
  stop_tasks(group);
  bool ran = false;
  EXPECT_FALSE(spawn_task(group, "late", [&](std::stop_token) { ran = true; }).has_value());
  EXPECT_TRUE(wait_tasks_idle(group, 0ms));
  EXPECT_FALSE(ran);
}

TEST(SteadyClock, ShortWaitEndsOnItsOwn) {
  const Clock clock = steady_clock_source();
  std::stop_source source;
  const auto before = clock.now();
  EXPECT_TRUE(clock.wait_for(1ms, source.get_token()));
  EXPECT_GE(clock.now() - before, 1ms);
  source.request_stop();
  // The stop is already requested, so the hour is not waited out.
  EXPECT_FALSE(clock.wait_for(std::chrono::hours(1), source.get_token()));
}

}  // namespace
}  // namespace qv
