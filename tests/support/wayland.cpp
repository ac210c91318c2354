/*
 * Runs weston as a child process on a private runtime folder and blocks in the constructor until a
 * trial connection to its Unix socket succeeds, the child exits or the time is up. The outcome
 * lands in ready_, while environment() and use_in() hand the socket's path to the programs under
 * test. stop() serves both the log-out in mid-test and the destructor.
 */
#include "support/wayland.hpp"
#include "support/wait.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace qv::test {
namespace {

constexpr const char* weston = "/usr/bin/weston";
constexpr const char* socket_name = "wayland-qv";

// Connects for real instead of looking for the file, since a socket's file exists before anyone
// listens on it. The zeroed address and the copy limit of one byte less keep sun_path terminated.
bool accepts_connections(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

HeadlessCompositor::HeadlessCompositor(const std::filesystem::path& folder, std::chrono::milliseconds timeout) {
  const auto runtime = folder / "compositor";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  socket_ = runtime / socket_name;
  ProcessOptions options;
  options.extra_environment = {{"XDG_RUNTIME_DIR", runtime.string()}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}};
  options.working_folder = runtime;
  // No configuration file of the machine's, a plain software renderer, no idle blanking.
  process_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{weston, "--backend=headless-backend.so", "--use-pixman", "--no-config",
                               std::string("--socket=") + socket_name, "--idle-time=0", "--width=1280",
                               "--height=800"},
      options, runtime);
  // The assignment inside the probe leaves the latest connection result in ready_. A weston that
  // exits early ends the wait too, with ready_ still false, so a failed start does not use up
  // `timeout`.
  eventually(
      "weston to accept connections",
      [this] { return (ready_ = accepts_connections(socket_)) || process_->poll_exit().has_value(); }, timeout,
      std::chrono::milliseconds(20));
}

HeadlessCompositor::~HeadlessCompositor() { stop(); }

std::map<std::string, std::string> HeadlessCompositor::environment() const {
  return {{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", socket_.string()}, {"DISPLAY", ""}};
}

void HeadlessCompositor::use_in(ProcessOptions& options) const {
  for (const auto& [key, value] : environment()) options.extra_environment[key] = value;
}

// process_ is kept, so log() still has the output afterwards; the destructor then calls
// process_->stop() a second time.
void HeadlessCompositor::stop() {
  if (process_) (void)process_->stop();
  ready_ = false;
}

std::string HeadlessCompositor::log() const { return process_ ? process_->out() + process_->err() : ""; }

}  // namespace qv::test
