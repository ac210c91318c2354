// Runs a real child process for tests: argument vector, working folder, captured output.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/wait.hpp"

namespace qv::test {

struct ProcessResult {
  int exit_code = -1;          // exit status, or -1 when killed by a signal or timed out
  int signal = 0;              // terminating signal, 0 when it exited
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::filesystem::path working_folder;                 // empty: inherit
  std::map<std::string, std::string> extra_environment;  // added to (or replacing in) the current one
  std::string input;                                     // written to standard input, then closed
  std::chrono::milliseconds timeout{20000};
};

// Starts `arguments[0]` (a path) with the given arguments and waits for it.
ProcessResult run_process(const std::vector<std::string>& arguments, const ProcessOptions& options = {});

// A child process running in the background; its output goes to files. Killed and reaped at scope end.
struct BackgroundProcess {
  BackgroundProcess(const std::vector<std::string>& arguments, const ProcessOptions& options,
                    const std::filesystem::path& output_folder);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Standard output so far.
  std::string out() const;
  std::string err() const;
  // Waits until standard output contains `text`; false after the timeout.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const;
  // Exit status once it has ended (reaped), or none while it runs.
  std::optional<int> poll_exit();
  // Waits for it to end (eventually); its exit status, or none when it still runs after `bound`.
  std::optional<int> wait_exit(std::chrono::milliseconds bound = generous_wait);
  // Sends SIGTERM, then SIGKILL after a grace period; gives the wait status.
  int stop();

  int pid = -1;
  std::filesystem::path out_file, err_file;
};

}  // namespace qv::test
