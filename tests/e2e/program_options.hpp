// How the end-to-end tests start the real program: its own folders under the test's, the stand-in's
// certificate, proxy and REST address, and time enough for a real engine on a busy machine.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "service/standin/standin.hpp"
#include "support/process.hpp"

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

}  // namespace qv::test
