// A real window manager (openbox) on the X display the test runs on, so that windows are managed as
// on a user's desktop: placed, maximised, minimised and focused by it, later than asked.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/process.hpp"

namespace qv::test {

struct WindowManager {
  // Starts openbox on $DISPLAY with its files in `folder` and waits until it manages windows.
  explicit WindowManager(const std::filesystem::path& folder);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool ready() const { return managing; }
  // What it wrote, for failure messages.
  std::string output() const;

 private:
  std::unique_ptr<BackgroundProcess> process;
  bool managing = false;
};

}  // namespace qv::test
