/*
 * Runs child processes with fork and execve, either to completion with output captured through
 * pipes, or in the background with output sent to files. Both ways build the argument and
 * environment arrays before the fork, so the child only makes system calls until execve. A child
 * that cannot be set up or started exits with 127. For a background process, a positive pid means
 * it is not yet reaped; poll_exit and stop set it to -1 once it is, and the other methods rely on
 * that.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace qv::test {
namespace {

// Pointers into `texts` with a final null, as execve takes them; `texts` must outlive them.
std::vector<char*> null_terminated(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A variable in `extra` replaces the inherited one: with A=1 inherited and A set to 2 in `extra`,
// the old entry is skipped and A=2 is appended, so the name does not occur twice.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (!extra.contains(entry.substr(0, entry.find('=')))) environment.push_back(entry);
  }
  for (const auto& [key, value] : extra) environment.push_back(key + "=" + value);
  return environment;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& arguments, const ProcessOptions& options) {
  if (arguments.empty()) throw std::invalid_argument("no program");
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe ends out of the new program, while the copies made by dup2 do not
  // carry the flag and survive. If the child kept the write end of its own input pipe, it would
  // never see end of input.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }

  const std::vector<std::string> environment = environment_with(options.extra_environment);

  std::vector<char*> argv = null_terminated(arguments);
  std::vector<char*> envp = null_terminated(environment);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in_pipe[0], STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    if (!options.working_folder.empty() && ::chdir(options.working_folder.c_str()) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  std::size_t written = 0;
  // A write may take only part of the input, so the loop goes on from `written`. An error ends the
  // writing without failing the run, and the output is still collected.
  while (written < options.input.size()) {
    const ssize_t n = ::write(in_pipe[1], options.input.data() + written, options.input.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(in_pipe[1]);

  ProcessResult result;
  set_nonblocking(out_pipe[0]);
  set_nonblocking(err_pipe[0]);
  // The deadline is fixed once, so each poll waits only for what is left: with 20000 ms allowed
  // and 5000 ms used, the next poll waits at most 15000 ms.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool out_open = true, err_open = true;
  char buffer[4096];
  while (out_open || err_open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than a millisecond left already counts as timed out.
    // Output read up to then stays in the result.
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // poll ignores a negative descriptor and leaves its revents at 0, so a stream that has ended
    // is skipped while the other is still read.
    pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      // Any event leads to a read, not just POLLIN: a closed pipe may report only POLLHUP, and the
      // read returning 0 is what marks the stream as ended.
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        (k == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        (k == 0 ? out_open : err_open) = false;
      }
    }
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);

  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that exits with 3 gives exit_code 3 and signal 0. After a timeout exit_code stays -1,
  // and signal is normally SIGKILL.
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

namespace {

// A file that cannot be opened reads as empty text, which covers the time before the child has
// created its output files.
std::string read_whole(const std::filesystem::path& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& arguments, const ProcessOptions& options,
                                     const std::filesystem::path& output_folder) {
  // The counter is shared by all objects in this test process, so several children can use one
  // folder: the first writes out-1.txt and err-1.txt, the second out-2.txt and err-2.txt.
  static int counter = 0;
  ++counter;
  out_file = output_folder / ("out-" + std::to_string(counter) + ".txt");
  err_file = output_folder / ("err-" + std::to_string(counter) + ".txt");
  const std::vector<std::string> environment = environment_with(options.extra_environment);
  std::vector<char*> argv = null_terminated(arguments);
  std::vector<char*> envp = null_terminated(environment);
  pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Standard input is /dev/null, so the child reads end of file at once and `options.input`
    // plays no part here.
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (!options.working_folder.empty() && ::chdir(options.working_folder.c_str()) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

BackgroundProcess::~BackgroundProcess() {
  if (pid > 0) stop();
}

std::string BackgroundProcess::out() const { return read_whole(out_file); }
std::string BackgroundProcess::err() const { return read_whole(err_file); }

bool BackgroundProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
  return eventually("\"" + text + "\" on standard output", [&] { return out().find(text) != std::string::npos; }, timeout);
}

// Gives the raw waitpid status, not the exit code: on Linux an exit with 1 comes back as 256, and
// WEXITSTATUS extracts the 1. The status is handed out once; later calls return none.
std::optional<int> BackgroundProcess::poll_exit() {
  if (pid <= 0) return std::nullopt;
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  // The system may reuse the number after reaping, so forgetting it keeps stop from signalling an
  // unrelated process.
  pid = -1;
  return status;
}

std::optional<int> BackgroundProcess::wait_exit(std::chrono::milliseconds bound) {
  return eventually("process " + std::to_string(pid) + " to end", [this] { return poll_exit(); }, bound);
}

int BackgroundProcess::stop() {
  if (pid <= 0) return 0;
  int status = 0;
  ::kill(pid, SIGTERM);
  // wait_exit reaps through poll_exit, so pid is already -1 on this return. Otherwise SIGKILL
  // follows after two seconds, and the blocking waitpid collects the child.
  if (const auto ended = wait_exit(std::chrono::seconds(2))) return *ended;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  pid = -1;
  return status;
}

}  // namespace qv::test
