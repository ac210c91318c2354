// An application record with a fresh tab state, its settings in a temporary folder, the headless
// desktop with this thread as the main thread, and captured output lines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/output.hpp"
#include "build_settings.hpp"
#include "platform/headless/control.hpp"
#include "platform/platform.hpp"
#include "shell/app.hpp"
#include "shell/settings_store.hpp"
#include "support/files.hpp"
#include "support/shell_navigations.hpp"
#include "tabs/tab_activation.hpp"
#include "tabs/tab_handlers.hpp"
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
    // Loader threads reach the application: let held ones go and wait for all to end first.
    headless::hold_child_webviews(false);
    EXPECT_TRUE(wait_for_loaders());
    set_line_sink({});
    headless::reset();
  }

  // Waits until every tab loader thread has ended (its creation task, if any, is then queued).
  static bool wait_for_loaders() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (running_tab_loaders() != 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Lets the loaders finish and runs what they queued on the main thread.
  void settle() {
    ASSERT_TRUE(wait_for_loaders());
    headless::run_pending_tasks();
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

  // The main window with its web view "main" at the service base address, `width` × `height`
  // logical pixels; with `handlers`, the main web view's page-load and title handlers.
  void open_main_window(double width = 800, double height = 600, bool handlers = false) {
    platform::WindowSpec window;
    window.label = "main";
    window.width = width;
    window.height = height;
    platform::WebViewSpec webview;
    webview.label = "main";
    webview.url = service("/");
    if (handlers) {
      webview.on_page_load = [this](std::string_view, platform::PageLoadEvent event, std::string_view url) {
        on_main_page_load(app, event, url);
      };
      webview.on_title = [this](std::string_view, std::string_view title) { on_main_title_changed(app, title); };
    }
    ASSERT_TRUE(platform::create_window(window, std::move(webview)).has_value());
    headless::run_pending_tasks();
  }

  // Appends sleeping child tabs child_id(1..count) at /kurs/<n>/, titled "Kurs <n>".
  void add_children(unsigned count) {
    app.tabs->tabs.change([&](TabList& tabs) {
      for (unsigned n = 1; n <= count; ++n) {
        tabs.push_back({child_id(n), "Kurs " + std::to_string(n), service("/kurs/" + std::to_string(n) + "/"), false});
      }
    });
  }

  std::vector<std::string> tab_ids() {
    std::vector<std::string> ids;
    for (const auto& entry : app.tabs->tabs.snapshot_or({})) ids.push_back(entry.id);
    return ids;
  }
  std::string active_id() { return app.tabs->active_id.snapshot_or("?"); }
  std::optional<std::string> pending_id() { return app.tabs->pending_activation_id.snapshot_or("?"); }
  std::set<std::string> loading_ids() { return app.tabs->loading_ids.snapshot_or({"?"}); }

  // The tab state last published in the main web view.
  Json published() {
    const auto scripts = headless::evaluations("main");
    constexpr std::string_view prefix = "\nwindow.quentorivaWindowsTabsState = ";
    for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
      if (!it->starts_with(prefix)) continue;
      const std::size_t end = it->find(";\n", prefix.size());
      auto json = parse_json_strict(std::string_view(*it).substr(prefix.size(), end - prefix.size()));
      if (json) return *json;
    }
    return nullptr;
  }
  std::size_t publications() {
    std::size_t count = 0;
    for (const auto& script : headless::evaluations("main")) {
      count += script.find("windows-tabs-state") != std::string::npos;
    }
    return count;
  }

  // Navigations before this point no longer count for shell_navigations.
  void forget_navigations() { navigation_log.forget(); }
  // Addresses the shell navigated the web view to since the last forget_navigations, in order.
  std::vector<std::string> shell_navigations(std::string_view webview) const { return navigation_log.of(webview); }
  ShellNavigationLog navigation_log;

  // The session in the settings store.
  std::optional<WindowsTabsSession> saved() {
    auto stored = get_setting(app.settings, "windows_tabs_session_v1");
    if (!stored || !stored->has_value()) return std::nullopt;
    return read_tabs_session(**stored);
  }
};

}  // namespace qv::test
