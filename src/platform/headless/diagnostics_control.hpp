// Test driver of the headless desktop's diagnostics facts. In the product state they are the
// machine's own (no package, the real memory, network and device); reset() (control.hpp) makes them
// deterministic: no package, no memory known, no network, no device facts, until a test sets them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qv::platform::headless {

// The folder read as / for /proc/net and /sys/class/net; none: no network.
void set_network_root(std::optional<std::filesystem::path> root);
// The folder read as / for the device's facts (/sys, /proc, /etc, /usr); none: nothing known.
void set_device_root(std::optional<std::filesystem::path> root);
void set_total_physical_memory(std::optional<std::uint64_t> bytes);

// Puts the facts in the test state; called by reset().
void reset_diagnostics_facts();

}  // namespace qv::platform::headless
