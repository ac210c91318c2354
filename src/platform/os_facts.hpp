// What the system tells about the program and the machine: package identity, the program's path,
// per-user folders, programs run for their output, memory and the internet connection.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace qv::platform {

// ---------------------------------------------------------------- process and package identity

// The application user model id of the running package as read, or none without package identity.
std::optional<std::string> package_app_user_model_id();
// Sets the process's explicit application user model id (recorded; no effect on Linux).
[[nodiscard]] Result set_process_app_user_model_id(std::string_view id);
// Full path of the running program, or none.
std::optional<std::filesystem::path> current_executable_path();

// The family name of the running package, or none without package identity. From any thread.
std::optional<std::string> package_family_name();

// ---------------------------------------------------------------- folders

// The per-user folder for the application's own data (settings store, window state), created
// with mode 0700 when missing. An identifier that is no folder name is invalid_argument, an unknown
// home not_found, a folder that cannot be made io.
[[nodiscard]] std::expected<std::filesystem::path, Error> app_data_folder(std::string_view app_identifier);

// The folder the environment variable LOCALAPPDATA names; none when it is unset, empty or not an
// absolute path. From any thread.
std::optional<std::filesystem::path> local_app_data_folder();
// The same rule for a value as read (null: unset).
std::optional<std::filesystem::path> usable_local_app_data(const char* value);

// The per-user folder for what the application keeps on this machine only (its logs): on Linux
// <$XDG_STATE_HOME or ~/.local/state>/<app_identifier>, created with mode 0700 when missing. The
// kinds are app_data_folder's.
[[nodiscard]] std::expected<std::filesystem::path, Error> local_data_folder(std::string_view app_identifier);

// ---------------------------------------------------------------- programs, memory, network

// What a finished program wrote and its exit code.
struct ProcessOutput {
  int exit_code = 0;
  std::string out;
  std::string err;
};
// Starts arguments[0] (searched on PATH when it has no slash) with exactly these arguments, never
// through a shell, standard input from /dev/null and both outputs captured (read together, so a
// full pipe never blocks it), and waits for it. Fails with not_found when the program cannot be
// started, invalid_argument for an empty vector, other when it ended by a signal. From any thread.
[[nodiscard]] std::expected<ProcessOutput, Error> run_captured(const std::vector<std::string>& arguments);

// The installed physical memory in bytes, or none when unknown. From any thread.
std::optional<std::uint64_t> total_physical_memory();

// What the machine tells of itself, each text one line of at most max_device_text bytes of UTF-8
// without control characters, not otherwise cleaned; none where it tells nothing.
inline constexpr std::size_t max_device_text = 256;
struct DeviceFacts {
  std::optional<std::string> manufacturer;    // the firmware's system maker
  std::optional<std::string> model;           // the firmware's product name
  std::optional<std::string> processor;       // the first processor's model name
  std::vector<std::string> display_adapters;  // one name each, at most 16
  std::optional<std::string> system_version;  // the system's name and version
  bool operator==(const DeviceFacts&) const = default;
};
// Read from the system's files once per call, bounded in size (a few milliseconds). From any thread.
DeviceFacts device_facts();

// The connection profile the system uses for the internet, as far as it knows it.
enum class NetworkKind { wlan, wwan, other };
enum class ConnectivityLevel { none, local, constrained, internet };
enum class NetworkCost { unknown, unrestricted, fixed, variable };
struct InternetProfile {
  NetworkKind kind = NetworkKind::other;
  ConnectivityLevel connectivity = ConnectivityLevel::none;
  std::optional<std::uint32_t> signal_bars;  // as the system reports them, unbounded
  NetworkCost cost = NetworkCost::unknown;
  bool roaming = false;
  bool operator==(const InternetProfile&) const = default;
};
// None when no connection leads to the internet. From any thread.
std::optional<InternetProfile> internet_connection_profile();

}  // namespace qv::platform
