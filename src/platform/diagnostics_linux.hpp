// Linux pieces of the diagnostics facilities every backend shares: the local state folder, a program
// run with its output captured, the installed memory, and the device's facts and the internet
// connection profile read from /proc, /sys, /etc and /usr under a root folder.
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

// The device under `root`: maker and product from <root>/sys/class/dmi/id (sys_vendor,
// product_name); the first "model name" of <root>/proc/cpuinfo; the PCI display controllers of
// <root>/sys/bus/pci/devices (class 0x03), named from pci.ids (<root>/usr/share/misc, else
// <root>/usr/share/hwdata); the system from <root>/etc/os-release, else <root>/usr/lib/os-release.
// Each file is read only up to a bound; what is missing or unreadable is none.
DeviceFacts read_device_facts(const std::filesystem::path& root);

// The pieces, for tests. Each text as device_text gives it.
// One line of at most max_device_text bytes: the text up to its first line break, UTF-8 repaired,
// control characters removed, trimmed; none when nothing is left.
std::optional<std::string> device_text(std::string_view text);
// The value of the first "model name" line of a cpuinfo text.
std::optional<std::string> cpuinfo_model_name(std::string_view cpuinfo);
// PRETTY_NAME of an os-release text, else NAME with VERSION after a blank when it has one; values
// unquoted as a shell would.
std::optional<std::string> os_release_name(std::string_view os_release);
struct PciId {
  std::uint16_t vendor = 0, device = 0;
  bool operator==(const PciId&) const = default;
};
// A name for each id, in their order, from the pci.ids database `database` (read up to 8 MiB):
// "<vendor> <device>" as it names them, "<vendor> Device <dddd>" for a device it does not list,
// "Device <vvvv>:<dddd>" for an unknown vendor or without a database. Reading stops once the
// entries of every vendor asked for have been passed.
std::vector<std::string> pci_names(const std::vector<PciId>& ids, const std::filesystem::path& database);

}  // namespace qv::platform::xdg
