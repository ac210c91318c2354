// A program that claims the single instance through the platform layer, for the process tests.
//   single_instance_helper <app id> <ready file or -> <handovers to wait for> [more arguments]
// Primary: writes "primary", creates the ready file, prints each later start as one JSON line
// {"arguments": [...], "folder": "...", "token": "..."} (an argument longer than 200 bytes as
// "<n Bytes>") and ends with 0 shortly after the given number of them, or in order on SIGTERM.
// With QV_HELPER_HANDLING_MS set, each later start keeps the main thread that many milliseconds.
// Later start: writes "secondary" and ends with 0. Failure: "error: <message>" on stderr, code 4.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/event_loop.hpp"
#include "platform/single_instance.hpp"

namespace platform = qv::platform;

namespace {

int signal_pipe[2] = {-1, -1};

void on_termination(int) {
  const char byte = 1;
  (void)!::write(signal_pipe[1], &byte, 1);
}

// SIGTERM asks for an orderly exit, as the program's own handler does.
void end_in_order_on_sigterm() {
  if (::pipe(signal_pipe) != 0) return;
  std::thread([] {
    char byte = 0;
    if (::read(signal_pipe[0], &byte, 1) == 1) platform::exit_app(0);
  }).detach();
  struct sigaction action {};
  action.sa_handler = on_termination;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::vector<std::string> arguments(argv, argv + argc);
  const std::string ready = arguments[2];
  const int expected = std::stoi(arguments[3]);
  const char* handling = std::getenv("QV_HELPER_HANDLING_MS");
  const auto handling_time = std::chrono::milliseconds(handling ? std::atoi(handling) : 0);

  if (!platform::init_app()) return 5;
  int received = 0;
  auto role = platform::claim_single_instance(
      arguments[1], arguments, [&](platform::SecondStart start) {
        for (std::string& argument : start.arguments) {
          if (argument.size() > 200) argument = "<" + std::to_string(argument.size()) + " Bytes>";
        }
        const nlohmann::json line{
            {"arguments", start.arguments}, {"folder", start.working_folder}, {"token", start.activation_token}};
        std::printf("%s\n", line.dump().c_str());
        std::fflush(stdout);
        if (handling_time.count() > 0) std::this_thread::sleep_for(handling_time);
        // The guard answers a later start once this has returned: the exit queued here runs after that.
        if (++received == expected) (void)platform::run_on_main([] { platform::exit_app(0); });
      });
  if (!role) {
    std::fprintf(stderr, "error: %s\n", role.error().message.c_str());
    return 4;
  }
  if (*role == platform::InstanceRole::secondary) {
    std::printf("secondary\n");
    return 0;
  }
  std::printf("primary\n");
  std::fflush(stdout);
  end_in_order_on_sigterm();
  if (ready != "-") {
    std::ofstream(ready + ".tmp") << "ready\n";
    std::filesystem::rename(ready + ".tmp", ready);
  }
  if (expected == 0) {
    std::fflush(stdout);
    std::_Exit(0);  // the receiving thread may still be at work
  }
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    platform::exit_app(3);
  }).detach();
  const int code = platform::run_event_loop();
  std::fflush(stdout);
  std::_Exit(code);  // the receiving thread may still be at work
}
