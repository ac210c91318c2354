// The writer the main thread hands its file writes to.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/background_writer.hpp"
#include "support/held_writer.hpp"

using namespace qv;
using qv::test::HeldWriter;

namespace {

// A waiting job is replaced in its place: a3 takes the position of a2 and so runs before b1,
// though it was queued after it. The running a1 can no longer be replaced.
TEST(BackgroundWriter, TheNewestJobOfASlotWinsAndOtherSlotsKeepTheirOrder) {
  // Declared before the writer so that it outlives it; the writer's destructor may still run jobs
  // that use it.
  HeldWriter held;
  BackgroundWriter writer(held.options());
  queue_write(writer, "a", held.job("a1"));
  EXPECT_TRUE(held.wait_until_entered());  // a1 is running now and stays until released
  queue_write(writer, "a", held.job("a2"));
  queue_write(writer, "b", held.job("b1"));
  queue_write(writer, "a", held.job("a3"));
  EXPECT_TRUE(held.ran_jobs().empty());  // the caller never waited for the held write
  held.release();
  wait_for_writes(writer);
  EXPECT_EQ(held.ran_jobs(), (std::vector<std::string>{"a1", "a3", "b1"}));
  // No job ran on the calling thread.
  for (const auto id : held.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(BackgroundWriter, FinishingRunsWhatWaitsAndLaterJobsRunOnTheCaller) {
  HeldWriter held;
  BackgroundWriter writer(held.options());
  queue_write(writer, "a", held.job("a1"));
  EXPECT_TRUE(held.wait_until_entered());
  queue_write(writer, "a", held.job("a2"));
  queue_write(writer, "b", held.job("b1"));
  // Must come before finish_writes(), which waits for the held a1 and would otherwise not return.
  held.release();
  finish_writes(writer);
  EXPECT_EQ(held.ran_jobs(), (std::vector<std::string>{"a1", "a2", "b1"}));

  // After the finish, a job runs inside queue_write() itself, so its result is there at once,
  // without any waiting.
  queue_write(writer, "a", held.job("late"));
  EXPECT_EQ(held.ran_jobs().back(), "late");
  EXPECT_EQ(held.threads.back(), std::this_thread::get_id());
  finish_writes(writer);  // a second finish changes nothing
}

TEST(BackgroundWriter, DestroyingTheWriterRunsWhatWaits) {
  HeldWriter held;
  {
    BackgroundWriter writer(held.options());
    queue_write(writer, "a", held.job("a1"));
    EXPECT_TRUE(held.wait_until_entered());
    queue_write(writer, "b", held.job("b1"));
    // The release has to precede the end of the block, where the destructor waits for a1 and then
    // runs b1.
    held.release();
  }
  EXPECT_EQ(held.ran_jobs(), (std::vector<std::string>{"a1", "b1"}));
}

}  // namespace
