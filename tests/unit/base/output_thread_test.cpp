/*
 * Checks the line output and the thread helpers. Lines go to an installed sink or, without one, to
 * the standard streams, with line breaks written as visible escapes. The thread tests cover a
 * normal stop, an exception that leaves a thread's body and a body that needs a large stack; those
 * with a fault run in a death test's child process, since the fault ends the process with code
 * 101.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/output.hpp"
#include "base/thread.hpp"
#include "support/wait.hpp"

namespace {

TEST(Output, EveryLineReachesTheSinkAsOneLine) {
  std::vector<std::pair<qv::OutputStream, std::string>> lines;
  qv::set_line_sink([&](qv::OutputStream s, std::string_view l) { lines.emplace_back(s, std::string(l)); });
  qv::out_line("QuenToriva: Start");
  qv::err_line("QuenToriva: Dienst sagt \"a\nb\"");
  // The sink refers to the local vector, so it has to be removed before the test returns.
  qv::set_line_sink({});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, qv::OutputStream::out);
  EXPECT_EQ(lines[1].first, qv::OutputStream::err);
  EXPECT_EQ(lines[1].second, "QuenToriva: Dienst sagt \"a\\nb\"");
}

TEST(Output, LinePrefixesNameWhatIsGiven) {
  struct Case {
    std::string_view source, topic, prefix;
  };
  // The space belongs between two given parts and the colon after the last one; with both parts
  // empty there is no prefix at all, not a bare ": ".
  for (const Case& c : {Case{"QuenToriva", "Windows-Tray", "QuenToriva Windows-Tray: "},
                        Case{"QuenToriva", "", "QuenToriva: "}, Case{"", "Windows-Tray", "Windows-Tray: "},
                        Case{"", "", ""}}) {
    EXPECT_EQ(qv::line_prefix(c.source, c.topic), c.prefix) << c.source << " / " << c.topic;
  }
}

TEST(Output, WritesToTheStandardStreams) {
  testing::internal::CaptureStderr();
  qv::err_line("zeile\r\neins");
  // The carriage return and the line feed inside the text are each escaped; the one real line feed
  // is the end of the line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zeile\\r\\neins\n");
}

TEST(NamedThread, RunsTheBodyAndStopsOnRequest) {
  // Atomic because the worker counts while this thread reads. The worker holds a reference to it,
  // so the join below must come before it goes out of scope.
  std::atomic<int> rounds{0};
  auto thread = qv::spawn_thread("qv-test-worker", [&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      ++rounds;
      std::this_thread::yield();
    }
  });
  ASSERT_TRUE(thread.has_value());
  // Waits for a first round, as a stop requested too early could end the body before it counted
  // anything.
  ASSERT_TRUE(qv::test::eventually("the thread's first round", [&] { return rounds.load() > 0; }));
  thread->request_stop();
  thread->join();
  EXPECT_GT(rounds.load(), 0);
}

TEST(NamedThreadDeathTest, AFaultInAThreadEndsTheProcessWithCode101) {
  // In this style the child starts the test program afresh instead of going on from a fork, which
  // matters when threads are in play.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto thread = qv::spawn_thread("qv-test-fault", [](std::stop_token) { throw std::runtime_error("kaputt"); });
        thread->join();
      },
      testing::ExitedWithCode(101), "Interner Fehler: qv-test-fault: kaputt");
}

// Ends the process itself with _Exit(), which skips static destructors and exit handlers. The
// "hook saw" line proves that this handler ran and not the default one.
void record_and_exit(const qv::FaultReport& fault) noexcept {
  qv::err_line(std::string("hook saw ") + std::string(fault.description));
  std::_Exit(101);
}

TEST(NamedThreadDeathTest, TheInstalledFaultHandlerSeesTheFault) {
  // The handler is installed inside the death test's statement, so it is set in the child and does
  // not stay for later tests. The thrown 7 is no std::exception and has no text, hence
  // "unbekannter Fehler".
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        qv::set_fault_handler(record_and_exit);
        qv::run_guarded("callback", [] { throw 7; });
      },
      testing::ExitedWithCode(101), "hook saw callback: unbekannter Fehler");
}

TEST(StackThread, RunsOnALargeStackAndWaits) {
  // A plain int is enough, since the call returns after the thread is done.
  int depth_reached = 0;
  const auto done = qv::run_on_thread_with_stack("qv-test-stack", 8u << 20, [&] {
    // About 4 MiB of locals: more than a default thread stack of some systems, far below 8 MiB.
    volatile char big[4u << 20];
    // Touching both ends of the volatile array makes real use of the stack; 1 + 2 gives the 3
    // checked below.
    big[0] = 1;
    big[sizeof big - 1] = 2;
    depth_reached = big[0] + big[sizeof big - 1];
  });
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(depth_reached, 3);
}

}  // namespace
