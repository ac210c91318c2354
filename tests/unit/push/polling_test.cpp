// The polling loop's driver without a service: its waits, its snoozes without a session, its stop.
#include "push/polling.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "build_settings.hpp"
#include "push/context.hpp"
#include "push/snooze.hpp"
#include "support/fake_push_platform.hpp"
#include "support/push_context_fixture.hpp"
#include "support/files.hpp"
#include "support/line_recorder.hpp"
#include "support/manual_clock.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

struct PollingLoopTest : test::PushContextFixture {
  // Stops the context's tasks before the fixture's members, which they may use, are destroyed.
  void TearDown() override { stop_tasks(context->tasks); }
};

TEST_F(PollingLoopTest, WaitsFifteenSecondsAfterEveryCycleAndShowsSnoozesWithoutASession) {
  ASSERT_TRUE(snooze_push_event(*context, {.id = 1, .title = "A", .body = "B", .target_path = "/"}));
  std::vector<std::chrono::nanoseconds> waits;
  // Starts at a value the check below cannot accept, so a loop that never sleeps fails the test
  // instead of passing by accident.
  std::size_t toasts_when_first_wait_began = 99;
  const PushPollingOptions options{.sleep = [&](std::chrono::nanoseconds duration, std::stop_token) {
    if (waits.empty()) toasts_when_first_wait_began = desktop.toast_contents().size();
    waits.push_back(duration);
    // Time moves only here: each wait pushes the manual clock on by its own length, so the quarter
    // of an hour passes without real waiting. Cycle n starts after n - 1 waits, and 60 waits of 15
    // s make the 900 s at which the snooze is due.
    clock.advance(duration);
    // Returning false tells the loop that its wait was cut short by a stop; the 61st call does so,
    // which leaves 61 waits recorded.
    return waits.size() < 61;  // about fifteen minutes of cycles, then a stop
  }};
  run_push_polling_fallback(*context, options, {});
  EXPECT_EQ(waits, std::vector<std::chrono::nanoseconds>(61, 15'000ms));
  EXPECT_EQ(toasts_when_first_wait_began, 0u);
  EXPECT_EQ(desktop.toast_contents().size(), 1u);  // due in the 61st cycle, at 900 s
  EXPECT_TRUE(load_snoozed_push_events(*context).empty());
  EXPECT_EQ(lines.outputs(), std::vector<std::string>{"QuenToriva Windows-Push erneut erinnert: id=1"});
  EXPECT_TRUE(lines.errors().empty());
}

TEST_F(PollingLoopTest, RealtimeChannelMeansNoPollAndClearsThePollingFlag) {
  // A session token is held, so the outcome below is owed to the realtime flag and not to a
  // missing session.
  context->push->session_token.change([](auto& token) { token = "held-token-0123456789abcdef"; });
  context->push->realtime_active = true;
  context->push->polling_active = true;
  auto outcome = poll_push_events(*context);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->state, PollCycleState::realtime);
  EXPECT_FALSE(context->push->polling_active);
  EXPECT_TRUE(lines.outputs().empty());
}

TEST_F(PollingLoopTest, StopEndsTheWaitAndTheTaskIsJoined) {
  // The sleep callback runs on the loop's thread, so the counter it shares with the test is
  // guarded by this mutex.
  std::mutex mutex;
  std::condition_variable cycled;
  int cycles = 0;
  // The product's clock waits: only a stop ends this one early.
  const Clock real = steady_clock_source();
  // An interval of one hour is far longer than the 60 s limits below, so the loop cannot end its
  // wait in time by itself.
  ASSERT_TRUE(
      start_push_polling(*context, {.interval = 1h, .sleep = [&](std::chrono::nanoseconds d, std::stop_token s) {
                                      {
                                        std::lock_guard held(mutex);
                                        ++cycles;
                                      }
                                      cycled.notify_all();
                                      return real.wait_for(d, s);
                                    }}));
  {
    std::unique_lock held(mutex);
    ASSERT_TRUE(cycled.wait_for(held, 60s, [&] { return cycles == 1; }));
  }
  // The stop runs on a thread of its own, so that the test can put a time limit on it.
  auto stopped = std::async(std::launch::async, [&] { stop_tasks(context->loops); });
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready) << "the loop did not end on its stop";
  // Still one: the interrupted wait must lead out of the loop and not into another cycle.
  EXPECT_EQ(cycles, 1);
  EXPECT_FALSE(start_push_polling(*context)) << "a stopped context starts nothing";
}

TEST(PushAck, BodyListsTheIdsInOrderCompactly) {
  // Repeated ids are kept, and the last one, 2^64 - 1, must be written digit by digit; passing
  // through a double would round it.
  const std::vector<std::uint64_t> ids{17, 18, 17, 18446744073709551615u};
  EXPECT_EQ(push_ack_body(ids), R"({"event_ids":[17,18,17,18446744073709551615]})");
}

}  // namespace
}  // namespace qv
