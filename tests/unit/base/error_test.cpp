/*
 * Exercises QV_TRY on results that hold a value, nothing or a move-only pointer, and
 * report_failure() on failed and successful results. Small helpers succeed or fail on request;
 * steps() chains them and notes how far it came, so a test can tell both which error came back and
 * that no later step ran. Captured collects the lines written in the meantime.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/output.hpp"

namespace qv {
namespace {

// The 20 enters the sum in steps() twice, once directly and once through kept.
std::expected<int, Error> number(bool ok) {
  if (!ok) return fail(ErrorKind::not_found, "Nicht da.");
  return 20;
}

std::expected<void, Error> check(bool ok) {
  if (!ok) return fail(ErrorKind::invalid_argument, "Ungültig.");
  return {};
}

std::expected<std::unique_ptr<int>, Error> owned(bool ok) {
  if (!ok) return fail(ErrorKind::io, "Nicht lesbar.");
  return std::make_unique<int>(7);
}

// Runs the steps in order; each failure ends the function with that step's error.
std::expected<int, Error> steps(bool first, bool second, bool third, int& reached) {
  // Set after each step that passed, so the caller can read where the function ended even when it
  // gets an error.
  reached = 0;
  const int a = QV_TRY(number(first));
  reached = 1;
  QV_TRY(check(second));
  reached = 2;
  std::unique_ptr<int> b = QV_TRY(owned(third));  // move-only values are moved out
  reached = 3;
  const std::expected<int, Error> kept = number(true);
  // With all steps passing this is 20 + 7 + 20 = 47.
  return a + *b + QV_TRY(kept);  // an lvalue stays usable
}

TEST(Error, TryGivesTheValueOrReturnsTheFirstErrorUnchanged) {
  const struct {
    bool first, second, third;
    std::expected<int, Error> result;
    int reached;
  } cases[] = {
      {true, true, true, 47, 3},
      {false, true, true, fail(ErrorKind::not_found, "Nicht da."), 0},
      {true, false, true, fail(ErrorKind::invalid_argument, "Ungültig."), 1},
      {true, true, false, fail(ErrorKind::io, "Nicht lesbar."), 2},
      {false, false, false, fail(ErrorKind::not_found, "Nicht da."), 0},
  };
  for (const auto& c : cases) {
    // A value steps() never sets, so a call that failed to write reached would be noticed. If the
    // first and later steps would all fail, the first error wins and reached stays 0.
    int reached = -1;
    EXPECT_EQ(steps(c.first, c.second, c.third, reached), c.result) << c.first << c.second << c.third;
    EXPECT_EQ(reached, c.reached) << c.first << c.second << c.third;
  }
}

// Holds the process-wide line sink for its lifetime. The sink keeps a pointer to this object, so
// it must not be moved or copied while in use, and the destructor takes the sink away before lines
// is gone.
struct Captured {
  std::vector<std::pair<OutputStream, std::string>> lines;
  Captured() {
    set_line_sink([this](OutputStream stream, std::string_view line) { lines.emplace_back(stream, std::string(line)); });
  }
  ~Captured() { set_line_sink({}); }
};

TEST(Error, ReportFailureWritesOnlyFailuresToStandardError) {
  const Captured captured;
  report_failure("Teil A: ", number(true));
  report_failure("Teil B: ", check(true));
  // report_failure() takes results with a plain string as error as well as those with an Error.
  report_failure("Teil C: ", std::expected<void, std::string>{});
  EXPECT_TRUE(captured.lines.empty());

  report_failure("Teil D: ", number(false));
  report_failure("Teil E: ", std::expected<void, std::string>(std::unexpected("Fenster\nweg")));
  const std::vector<std::pair<OutputStream, std::string>> expected = {
      {OutputStream::err, "Teil D: Nicht da."},
      {OutputStream::err, "Teil E: Fenster\\nweg"},  // one line, as every line of the sink
  };
  EXPECT_EQ(captured.lines, expected);
}

}  // namespace
}  // namespace qv
