// Runs a real child process for tests: argument vector, working folder, captured output.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace qv::test
