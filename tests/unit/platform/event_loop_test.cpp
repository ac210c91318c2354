// The headless main-thread queue and event loop.
#include <atomic>
#include <thread>
#include <vector>

#include "headless_fixture.hpp"
#include "platform/event_loop.hpp"
#include "support/wait.hpp"

namespace platform = qv::platform;
namespace headless = qv::platform::headless;

namespace {

using Loop = qv::test::HeadlessDesktop;

// Ends a hanging loop instead of hanging the test run.
struct Watchdog {
  // The jthread destructor requests a stop and joins, so the wait can end as soon as the watchdog
  // leaves scope. If the wait gives up first, the loop ends with 99, a code none of these tests
  // expects, and the comparison fails.
  std::jthread thread{[](std::stop_token stop) {
    if (!qv::test::eventually("the event loop to end", [&] { return stop.stop_requested(); })) platform::exit_app(99);
  }};
};

TEST_F(Loop, TasksQueuedFromOtherThreadsRunOnTheMainThreadInOrder) {
  std::vector<int> order;
  std::atomic<int> off_main{0};
  Watchdog watchdog;
  std::jthread worker([&] {
    EXPECT_FALSE(platform::is_main_thread());
    for (int i = 0; i < 200; ++i) {
      // The vector needs no lock as long as each task runs on the main thread; off_main is atomic
      // because it counts the tasks that break this.
      ASSERT_TRUE(platform::run_on_main([&, i] {
        order.push_back(i);
        if (!platform::is_main_thread()) ++off_main;
      }));
    }
    // Queued last, so a queue that keeps its order runs all 200 tasks before the exit ends the
    // loop.
    ASSERT_TRUE(platform::run_on_main([] { platform::exit_app(0); }));
  });

  EXPECT_EQ(platform::run_event_loop(), 0);
  worker.join();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(off_main, 0);
}

struct ExitCase {
  int code;
  int hook_runs;
};

class LoopExit : public qv::test::HeadlessDesktop, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(LoopExit, TheLoopReturnsTheFirstRequestedCodeAndRunsTheHookOnceOnlyForAnOrderlyExit) {
  int hook_runs = 0;
  platform::set_exit_hook([&] { ++hook_runs; });
  Watchdog watchdog;
  std::jthread other([] {
    platform::exit_app(GetParam().code);
    platform::exit_app(GetParam().code + 5);  // too late: the first request stands
  });
  // Both requests are in before the loop starts, so it has to honour a code that was set earlier.
  other.join();

  EXPECT_EQ(platform::run_event_loop(), GetParam().code);
  EXPECT_EQ(platform::run_event_loop(), GetParam().code);  // already ended: the hook is not run again
  EXPECT_EQ(hook_runs, GetParam().hook_runs);
}

// Only code 0 counts as orderly: it runs the hook once, while 1 and 101 end the loop without it.
INSTANTIATE_TEST_SUITE_P(Codes, LoopExit, ::testing::Values(ExitCase{0, 1}, ExitCase{1, 0}, ExitCase{101, 0}));

TEST_F(Loop, AfterTheLoopEndedNoTaskIsAcceptedAndPendingOnesAreDropped) {
  bool ran = false;
  // The exit task stands first, so the second task is still waiting when the loop ends.
  ASSERT_TRUE(platform::run_on_main([] { platform::exit_app(0); }));
  ASSERT_TRUE(platform::run_on_main([&] { ran = true; }));

  EXPECT_EQ(platform::run_event_loop(), 0);
  EXPECT_FALSE(ran);
  const auto refused = platform::run_on_main([&] { ran = true; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().message.empty());
  EXPECT_EQ(headless::run_pending_tasks(), 0u);
  EXPECT_FALSE(ran);
}

TEST_F(Loop, PendingTasksRunUntilIdleIncludingTheOnesTheyQueueAndStopAtAnExitRequest) {
  std::vector<std::string> done;
  ASSERT_TRUE(platform::run_on_main([&] {
    done.push_back("a");
    (void)platform::run_on_main([&] { done.push_back("c"); });
  }));
  ASSERT_TRUE(platform::run_on_main([&] { done.push_back("b"); }));
  // "b" already waits when "a" queues "c", so the order is a, b, c and the count of 3 includes the
  // nested task.
  EXPECT_EQ(headless::run_pending_tasks(), 3u);
  EXPECT_EQ(done, (std::vector<std::string>{"a", "b", "c"}));

  ASSERT_TRUE(platform::run_on_main([&] { platform::exit_app(0); }));
  ASSERT_TRUE(platform::run_on_main([&] { done.push_back("d"); }));
  // The exit task itself is the one counted; "d" stays unrun.
  EXPECT_EQ(headless::run_pending_tasks(), 1u);
  EXPECT_EQ(headless::requested_exit_code(), 0);
  EXPECT_EQ(done.size(), 3u);
}

TEST_F(Loop, OnlyTheThreadThatStartedTheAppIsTheMainThread) {
  std::jthread other([] {
    EXPECT_FALSE(platform::is_main_thread());
    EXPECT_FALSE(platform::init_app().has_value());
    EXPECT_EQ(platform::run_event_loop(), 101);
  });
  other.join();
  EXPECT_TRUE(platform::is_main_thread());
  EXPECT_TRUE(platform::init_app().has_value());
}

}  // namespace
