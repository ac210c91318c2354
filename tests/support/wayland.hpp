// A headless Wayland compositor for tests (weston's headless backend): a socket of its own in a
// private runtime folder, started and waited for, ended at scope end or on demand (a log-out).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/process.hpp"

namespace qv::test {

struct HeadlessCompositor {
  // Starts the compositor with its runtime folder (mode 0700) and its output in `folder`, and waits
  // up to `timeout` until its socket takes connections; ready() says whether it did.
  explicit HeadlessCompositor(const std::filesystem::path& folder,
                              std::chrono::milliseconds timeout = std::chrono::seconds(60));
  ~HeadlessCompositor();
  HeadlessCompositor(const HeadlessCompositor&) = delete;
  HeadlessCompositor& operator=(const HeadlessCompositor&) = delete;

  bool ready() const { return ready_; }
  // The socket's full path; WAYLAND_DISPLAY takes it as it is.
  std::filesystem::path socket() const { return socket_; }
  // What a GTK program needs to show its windows here and nowhere else: the Wayland backend, this
  // socket, and an empty DISPLAY.
  std::map<std::string, std::string> environment() const;
  // Adds environment() to `options`.
  void use_in(ProcessOptions& options) const;
  // Ends the compositor (as a log-out does) and waits until it has gone.
  void stop();
  // The compositor's own output, for failure messages.
  std::string log() const;

 private:
  std::filesystem::path socket_;
  std::unique_ptr<BackgroundProcess> process_;
  bool ready_ = false;
};

}  // namespace qv::test
