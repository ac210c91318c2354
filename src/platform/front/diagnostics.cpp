// Diagnostics facilities: package family name, local folders, programs run with captured output,
// the folder opener, the installed memory, the device's facts and the internet connection profile.
#include <cstdlib>

#include "platform/desktop_linux.hpp"
#include "platform/diagnostics_linux.hpp"
#include "platform/front/state.hpp"

namespace qv::platform {

using namespace front;

std::optional<std::string> package_family_name() {
  // Recorded like every call; no process has a package identity on Linux.
  (void)enter({"package_family_name", "", ""});
  return std::nullopt;
}

// Takes the value as an argument and does not read the environment itself. Null (what getenv gives
// for an unset variable), an empty text and a relative path all give none: "data/local" is
// dropped, "/srv/data" is taken. The folder is not checked for existence.
std::optional<std::filesystem::path> usable_local_app_data(const char* value) {
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// A failure reported by the backend and an unset or unusable variable look the same to the caller:
// both are none. An unusable variable does not mark the call failed.
std::optional<std::filesystem::path> local_app_data_folder() {
  if (enter({"local_app_data_folder", "", ""}).failure) return std::nullopt;
  return usable_local_app_data(std::getenv("LOCALAPPDATA"));
}

std::expected<std::filesystem::path, Error> local_data_folder(std::string_view app_identifier) {
  return run_call<std::filesystem::path>(
      {"local_data_folder", app_identifier, ""},
      [&] { return xdg::user_state_folder(app_identifier); });
}

std::expected<ProcessOutput, Error> run_captured(const std::vector<std::string>& arguments) {
  std::string argument;
  // The joined text is for the call's record; the vector itself is what gets run. So {"ls", "a b"}
  // is recorded as "ls a b" but still runs with one argument, "a b".
  for (const auto& part : arguments) argument += (argument.empty() ? "" : " ") + part;
  return run_call<ProcessOutput>({"run_captured", "", argument}, [&] { return xdg::run_captured(arguments); });
}

Result open_folder(const std::filesystem::path& folder) {
  return run_call<void>({"open_folder", "", folder.string()}, [&]() -> Result {
    // Tested inside the body, so a refused path is still reported as a call and then marked
    // failed.
    if (!folder.is_absolute()) return std::unexpected(refused("Der Ordner braucht einen absoluten Pfad."));
    if (auto started = xdg::spawn_detached({"xdg-open", folder.string()}); !started) {
      // Whatever kept the opener from starting is reported as not_found, with the start's own
      // message. What xdg-open does once started is not looked at here.
      return fail(ErrorKind::not_found, std::move(started.error()));
    }
    return {};
  });
}

std::optional<std::uint64_t> total_physical_memory() {
  if (enter({"total_physical_memory", "", ""}).failure) return std::nullopt;
  return backend::total_physical_memory();
}

DeviceFacts device_facts() {
  if (enter({"device_facts", "", ""}).failure) return {};
  const auto root = backend::device_root();
  // Without a device root the caller gets value-initialised facts, the same answer as for a failed
  // call.
  if (!root) return {};
  return xdg::read_device_facts(*root);
}

std::optional<InternetProfile> internet_connection_profile() {
  if (enter({"internet_connection_profile", "", ""}).failure) return std::nullopt;
  const auto root = backend::network_root();
  if (!root) return std::nullopt;
  return xdg::read_internet_profile(*root);
}

}  // namespace qv::platform
