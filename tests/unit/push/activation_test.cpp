#include "push/activation.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "base/output.hpp"
#include "base/thread.hpp"
#include "push/context.hpp"

namespace qv {
namespace {

void hook_line(const FaultReport& fault) noexcept { err_line("Fehlerhaken: " + std::string(fault.description)); }

void throw_on_received(PushContext&) { throw std::runtime_error("kaputt"); }

int received = 0;
void count_received(PushContext&) { ++received; }

TEST(PushReceivedHandler, CallsThroughOnlyWhileTheContextLives) {
  auto context = std::make_shared<PushContext>();
  const auto handler = push_received_handler(context, count_received);
  received = 0;
  handler();
  EXPECT_EQ(received, 1);
  context.reset();
  handler();
  EXPECT_EQ(received, 1) << "a notification after the end reaches nothing";
}

// The handler runs on the push service's thread; a fault there reaches the fault hook, which
// ends the process with 101 after its line and the fault line.
TEST(PushReceivedHandlerDeathTest, AFaultInTheHandlerReachesTheFaultHook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_line_sink({});
        set_fault_handler(hook_line);
        auto context = std::make_shared<PushContext>();
        std::thread delivery(push_received_handler(context, throw_on_received));
        delivery.join();
      },
      testing::ExitedWithCode(fault_exit_code),
      "Fehlerhaken: WNS-Benachrichtigung: kaputt\nQuenToriva: Interner Fehler: WNS-Benachrichtigung: kaputt\n");
}

}  // namespace
}  // namespace qv
