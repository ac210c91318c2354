// A virtual X display of a test's own (Xvfb on a free display number it picks itself), so that a
// test may end it under a running program; ended at scope end or on demand (a log-out).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/process.hpp"

namespace qv::test {

struct VirtualX {
  // Starts Xvfb (its output in `folder`) and waits up to `timeout` until it names its display.
  explicit VirtualX(const std::filesystem::path& folder, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  ~VirtualX();
  VirtualX(const VirtualX&) = delete;
  VirtualX& operator=(const VirtualX&) = delete;

  bool ready() const { return !display_.empty(); }
  // ":<number>"
  std::string display() const { return display_; }
  // What a GTK program needs to show its windows here and nowhere else: the X11 backend, this
  // display, and an empty WAYLAND_DISPLAY.
  std::map<std::string, std::string> environment() const;
  void use_in(ProcessOptions& options) const;
  // Ends the server and waits until it has gone.
  void stop();

 private:
  std::string display_;
  std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace qv::test
