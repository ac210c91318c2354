/*
 * Runs test code in a forked process and carries its output back through a pipe. The child writes
 * to one end and leaves with _exit; the parent polls the other end against a deadline, so a
 * blocked child cannot block the reads. Use next() for single steps while the child runs, or all()
 * to collect the rest and reap it. After reaping, pid is -1, which turns further kills into
 * no-ops.
 */
#include "support/forked_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace qv::test {
namespace {

// Waits until `fd` is readable or the deadline has passed.
bool readable_by(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Recomputed on each round, so an interrupted poll does not extend the wait. Less than a
    // millisecond left rounds down to 0 and counts as passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    // A closed write end also wakes poll; the read that follows then returns 0.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool write_report(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

ForkedChild::ForkedChild(const std::function<void(int report)>& body) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(ends[0]);
    ::signal(SIGPIPE, SIG_IGN);  // a gone parent shows as a failed write
#if !defined(__SANITIZE_ADDRESS__)
    const rlimit cap{2ull << 30, 2ull << 30};
    ::setrlimit(RLIMIT_AS, &cap);
#endif
    // Nothing may escape here, or the child would carry on running the parent's tests.
    try {
      body(ends[1]);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  // With the parent's write end closed, the child's exit shows up as end of file.
  reports = ends[0];
}

ForkedChild::~ForkedChild() {
  kill();
  if (reports >= 0) ::close(reports);
}

std::optional<char> ForkedChild::next(std::chrono::milliseconds bound) {
  if (!readable_by(reports, std::chrono::steady_clock::now() + bound)) return std::nullopt;
  char byte = 0;
  for (;;) {
    const ssize_t n = ::read(reports, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

std::optional<std::string> ForkedChild::all(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::string text;
  for (;;) {
    // One deadline covers all reads, so a child that keeps trickling output is still stopped.
    if (!readable_by(reports, deadline)) {
      kill();
      return std::nullopt;
    }
    char buffer[4096];
    const ssize_t n = ::read(reports, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
  // A nonzero exit gives none too: 3 after an exception in the body, 4 when run_in_child could not
  // write its answer.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

void ForkedChild::kill() {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

std::optional<std::string> run_in_child(const std::function<std::string()>& body, std::chrono::milliseconds bound) {
  ForkedChild child([&body](int report) {
    if (!write_report(report, body())) ::_exit(4);
  });
  return child.all(bound);
}

}  // namespace qv::test
