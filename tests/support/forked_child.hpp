// Code of a test run in a forked child of the test process, so that a call that blocks or never
// ends fails the test within a bound instead of hanging it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace qv::test {

// A forked child running `body`, which reports through the descriptor it is given (one byte per
// step, or a whole answer). The child ends with `_exit` after `body`; outside sanitizer builds its
// address space is capped at 2 GiB, so that a reader that never stops fails instead of filling the
// memory. Killed and reaped at scope end.
struct ForkedChild {
  explicit ForkedChild(const std::function<void(int report)>& body);
  ~ForkedChild();
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  // The next report byte; none once the child has ended or nothing came within `bound`.
  std::optional<char> next(std::chrono::milliseconds bound);
  // Everything the child reports until it ends; none when it has not ended within `bound` (it is
  // killed then) or died by a signal.
  std::optional<std::string> all(std::chrono::milliseconds bound);
  // SIGKILL, then reaps it.
  void kill();

  pid_t pid = -1;
  int reports = -1;
};

// Runs `body` in a forked child and gives back what it returned; none when the child did not finish
// within `bound` or died.
std::optional<std::string> run_in_child(const std::function<std::string()>& body,
                                        std::chrono::milliseconds bound = std::chrono::seconds(60));

// Writes all of `text` to `fd`; false on a failure.
bool write_report(int fd, const std::string& text);

}  // namespace qv::test
