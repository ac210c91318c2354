// The headless desktop's diagnostics facts (diagnostics_control.hpp).
#include <mutex>
#include <utility>

#include "platform/backend.hpp"
#include "platform/diagnostics_linux.hpp"
#include "platform/headless/diagnostics_control.hpp"

namespace qv::platform {
namespace {

// Keeps the machine facts that diagnostics ask for, in one record shared by the test setters and
// the backend getters under facts_mutex. Until something is set, both roots are / and the memory
// size is read from /proc/meminfo.
struct Facts {
  std::optional<std::filesystem::path> network_root = std::filesystem::path("/");
  std::optional<std::filesystem::path> device_root = std::filesystem::path("/");
  bool real_memory = true;
  std::optional<std::uint64_t> memory;
};

std::mutex facts_mutex;
Facts& facts() {
  static Facts kept;
  return kept;
}

}  // namespace

namespace headless {

void set_network_root(std::optional<std::filesystem::path> root) {
  std::lock_guard held(facts_mutex);
  facts().network_root = std::move(root);
}

void set_device_root(std::optional<std::filesystem::path> root) {
  std::lock_guard held(facts_mutex);
  facts().device_root = std::move(root);
}

void set_total_physical_memory(std::optional<std::uint64_t> bytes) {
  std::lock_guard held(facts_mutex);
  // Cleared even when bytes is empty, so a test can state that the memory is unknown instead of
  // falling back to the machine's value.
  facts().real_memory = false;
  facts().memory = bytes;
}

void reset_diagnostics_facts() {
  std::lock_guard held(facts_mutex);
  facts() = Facts{};
  // Fresh Facts describe the real machine, so the roots and real_memory must be overridden here;
  // memory is already empty.
  facts().network_root.reset();
  facts().device_root.reset();
  facts().real_memory = false;
}

}  // namespace headless

namespace backend {

std::optional<std::filesystem::path> network_root() {
  std::lock_guard held(facts_mutex);
  return facts().network_root;
}

std::optional<std::filesystem::path> device_root() {
  std::lock_guard held(facts_mutex);
  return facts().device_root;
}

std::optional<std::uint64_t> total_physical_memory() {
  {
    std::lock_guard held(facts_mutex);
    if (!facts().real_memory) return facts().memory;
  }
  return xdg::read_total_memory("/proc/meminfo");
}

}  // namespace backend
}  // namespace qv::platform
