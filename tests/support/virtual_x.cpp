#include "support/virtual_x.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace qv::test {

VirtualX::VirtualX(const std::filesystem::path& folder, std::chrono::milliseconds timeout) {
  // Xvfb writes the display number it took to the pipe's write end, which only the child keeps. It
  // does not reset when its last client leaves, which would drop a client connecting just then.
  int ends[2] = {-1, -1};
  if (::pipe(ends) != 0) return;
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  std::filesystem::create_directories(folder);
  process_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", std::to_string(ends[1]), "-screen", "0",
                               "1280x800x24", "-nolisten", "tcp", "-noreset"},
      ProcessOptions{}, folder);
  ::close(ends[1]);
  std::string number;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    pollfd ready{ends[0], POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char c = 0;
    if (::read(ends[0], &c, 1) != 1) break;
    if (c == '\n') {
      display_ = ":" + number;
      break;
    }
    number += c;
  }
  ::close(ends[0]);
}

VirtualX::~VirtualX() { stop(); }

std::map<std::string, std::string> VirtualX::environment() const {
  return {{"GDK_BACKEND", "x11"}, {"DISPLAY", display_}, {"WAYLAND_DISPLAY", ""}};
}

void VirtualX::use_in(ProcessOptions& options) const {
  for (const auto& [key, value] : environment()) options.extra_environment[key] = value;
}

void VirtualX::stop() {
  if (process_) (void)process_->stop();
  display_.clear();
}

}  // namespace qv::test
