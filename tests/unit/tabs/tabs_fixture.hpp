// An application record with a fresh tab state, its settings in a temporary folder, the headless
// desktop with this thread as the main thread, and captured output lines.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.hpp"
#include "base/output.hpp"
#include "build_settings.hpp"
#include "platform/headless/control.hpp"
#include "platform/platform.hpp"
#include "shell/app.hpp"
#include "support/files.hpp"
#include "tabs/tabs_state.hpp"

namespace qv::test {

namespace headless = qv::platform::headless;

inline std::string service(std::string_view path) {
  return "https://" + std::string(build::service_host) + std::string(path);
}

// "tab-" and 32 hexadecimal digits made from `n`.
inline std::string child_id(unsigned n) {
  std::string digits = std::to_string(n);
  return "tab-" + std::string(32 - digits.size(), '0') + digits;
}

// Marks the guard as failed: a holder throws while holding it.
template <class T>
void poison(Guarded<T>& guarded) {
  try {
    guarded.change([](T&) { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
}

struct TabsFixture : ::testing::Test {
  TempDir dir;
  App app;
  std::mutex lines_mutex;
  std::vector<std::pair<OutputStream, std::string>> lines;

  void SetUp() override {
    headless::reset();
    ASSERT_TRUE(platform::init_app().has_value());
    open_settings_store(app.settings, dir.path);
    app.tabs = new_windows_tabs_state();
    set_line_sink([this](OutputStream stream, std::string_view line) {
      std::lock_guard<std::mutex> held(lines_mutex);
      lines.emplace_back(stream, std::string(line));
    });
  }
  void TearDown() override {
    set_line_sink({});
    headless::reset();
  }

  std::vector<std::string> lines_of(OutputStream stream) {
    std::lock_guard<std::mutex> held(lines_mutex);
    std::vector<std::string> out;
    for (const auto& [s, line] : lines) {
      if (s == stream) out.push_back(line);
    }
    return out;
  }

  std::filesystem::path settings_file() const { return dir.path / "quentoriva-settings.json"; }

  // The main window with its web view "main" at the service base address.
  void open_main_window() {
    platform::WindowSpec window;
    window.label = "main";
    platform::WebViewSpec webview;
    webview.label = "main";
    webview.url = service("/");
    ASSERT_TRUE(platform::create_window(window, std::move(webview)).has_value());
    headless::run_pending_tasks();
  }
};

}  // namespace qv::test
