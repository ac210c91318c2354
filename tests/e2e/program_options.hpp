// How the end-to-end tests start the real program: its own folders under the test's, the stand-in's
// certificate, proxy and REST address, and time enough for a real engine on a busy machine.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "service/standin/standin.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

namespace qv::test {

// How long a real engine may take to show its first page on a shared, busy machine.
inline constexpr std::chrono::seconds page_shows{120};

// Creates the runtime (mode 0700) and data folders in `folder`.
inline ProcessOptions program_options(const std::filesystem::path& folder, const StandIn& standin) {
  for (const char* sub : {"runtime", "data"}) std::filesystem::create_directories(folder / sub);
  std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
  std::string hosts;
  for (const auto& host : standin.hosts()) hosts += (hosts.empty() ? "" : ",") + host;
  ProcessOptions options;
  options.extra_environment = {{"XDG_RUNTIME_DIR", (folder / "runtime").string()},
                               {"XDG_DATA_HOME", (folder / "data").string()},
                               {"XDG_CACHE_HOME", (folder / "cache").string()},
                               {"XDG_CONFIG_HOME", (folder / "config").string()},
                               {"HOME", folder.string()},
                               {"QV_E2E_CERTIFICATE", standin.certificate_file.string()},
                               {"QV_E2E_CERTIFICATE_HOSTS", hosts},
                               {"QV_E2E_PROXY", standin.proxy_address()},
                               {"QV_E2E_CA", standin.ca_file.string()},
                               {"QV_E2E_SERVICE_ADDRESS", "127.0.0.1:" + std::to_string(standin.https->port())}};
  options.working_folder = folder;
  options.timeout = page_shows;
  return options;
}

// The longest bridge round trip (ms) the "pulse" page reported from the `from`-th report on, once
// `count` of its reports came after the `after`-th (so that every request sent before then has been
// reported); none when they did not come within `timeout`.
inline std::optional<long> worst_round_trip(const StandIn& standin, std::size_t from, std::size_t after,
                                            std::size_t count, std::chrono::milliseconds timeout) {
  return eventually("the pulse page's reports", [&]() -> std::optional<long> {
    const auto reports = standin.reports();
    std::size_t seen = 0;
    long worst = 0;
    for (std::size_t i = from; i < reports.size(); ++i) {
      const auto event = reports[i].find("event");
      const auto value = reports[i].find("worst");
      if (event == reports[i].end() || event->second != "pulse" || value == reports[i].end()) continue;
      if (i >= after) ++seen;
      worst = std::max(worst, std::stol(value->second));
    }
    if (seen >= count) return worst;
    return std::nullopt;
  }, timeout, std::chrono::milliseconds(50));
}

// A line of /proc/<pid>/status or /proc/<pid>/smaps_rollup ("VmRSS", "VmHWM", "Pss") in KiB; -1 when
// there is none.
inline long process_memory_kib(int pid, const std::string& field) {
  for (const char* file : {"status", "smaps_rollup"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

}  // namespace qv::test
