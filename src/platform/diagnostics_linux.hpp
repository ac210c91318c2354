// Linux pieces of the diagnostics facilities every backend shares: the local state folder, a program
// run with its output captured, the installed memory and the internet connection profile read from
// /proc and /sys under a root folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/os_facts.hpp"

namespace qv::platform::xdg {

// <root>/<app_identifier>, created with mode 0700 when missing. The root is $XDG_STATE_HOME when
// absolute, else ~/.local/state. The kinds are user_data_folder's.
[[nodiscard]] std::expected<std::filesystem::path, Error> user_state_folder(std::string_view app_identifier);

[[nodiscard]] std::expected<ProcessOutput, Error> run_captured(const std::vector<std::string>& arguments);

// MemTotal of a meminfo file, in bytes.
std::optional<std::uint64_t> total_memory_from_meminfo(std::string_view meminfo);
std::optional<std::uint64_t> read_total_memory(const std::filesystem::path& meminfo_file);

// The profile of the interface that carries the default route in <root>/proc/net/route: a wireless
// interface (<root>/sys/class/net/<if>/wireless or phy80211) is wlan with its link quality from
// <root>/proc/net/wireless in bars of 5, a "DEVTYPE=wwan" one is wwan, any other other; internet
// access while that interface is up (operstate "up" or "unknown"). Without a default route, an up
// interface other than loopback gives local access; none, no profile. Cost and roaming are unknown.
std::optional<InternetProfile> read_internet_profile(const std::filesystem::path& root);

}  // namespace qv::platform::xdg
