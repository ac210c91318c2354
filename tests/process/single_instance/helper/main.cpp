// A program that claims the single instance through the platform layer, for the process tests.
//   single_instance_helper <app id> <ready file or -> <handovers to wait for> [more arguments]
// Primary: writes "primary", creates the ready file, prints each later start as one JSON line
// {"arguments": [...], "folder": "...", "token": "..."} and ends with 0 shortly after the given number of them.
// Later start: writes "secondary" and ends with 0. Failure: "error: <message>" on stderr, code 4.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"

namespace platform = qv::platform;

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::vector<std::string> arguments(argv, argv + argc);
  const std::string ready = arguments[2];
  const int expected = std::stoi(arguments[3]);

  if (!platform::init_app()) return 5;
  int received = 0;
  auto role = platform::claim_single_instance(arguments[1], arguments,
                                              [&](platform::SecondStart start) {
                                                const nlohmann::json line{{"arguments", start.arguments},
                                                                          {"folder", start.working_folder},
                                                                          {"token", start.activation_token}};
                                                std::printf("%s\n", line.dump().c_str());
                                                std::fflush(stdout);
                                                // The guard answers a later start once its handover is
                                                // queued here; leave it time for that before ending.
                                                if (++received == expected) {
                                                  std::thread([] {
                                                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                                                    platform::exit_app(0);
                                                  }).detach();
                                                }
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
  if (ready != "-") {
    std::ofstream(ready + ".tmp") << "ready\n";
    std::filesystem::rename(ready + ".tmp", ready);
  }
  if (expected == 0) return 0;
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    platform::exit_app(3);
  }).detach();
  return platform::run_event_loop();
}
