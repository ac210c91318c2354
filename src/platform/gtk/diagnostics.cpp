// Diagnostics facts of the real desktop: no package on Linux, the machine's memory, network and device.
#include "platform/backend.hpp"
#include "platform/diagnostics_linux.hpp"

namespace qv::platform::backend {

std::optional<std::filesystem::path> network_root() { return std::filesystem::path("/"); }
std::optional<std::uint64_t> total_physical_memory() { return xdg::read_total_memory("/proc/meminfo"); }
std::optional<std::filesystem::path> device_root() { return std::filesystem::path("/"); }

}  // namespace qv::platform::backend
