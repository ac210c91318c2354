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
#include <vector>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/output.hpp"
#include "build_settings.hpp"
#include "platform/headless/control.hpp"
#include "platform/types.hpp"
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

  void SetUp() override;
  // Loader threads reach the application: let held ones go and wait for all to end first.
  void TearDown() override;

  // Waits until every tab loader thread has ended (its creation task, if any, is then queued).
  static bool wait_for_loaders();

  // Lets the loaders finish and runs what they queued on the main thread.
  void settle();

  std::vector<std::string> lines_of(OutputStream stream);

  std::filesystem::path settings_file() const { return dir.path / "quentoriva-settings.json"; }

  // The main window with its web view "main" at the service base address, `width` × `height`
  // logical pixels; with `handlers`, the main web view's page-load and title handlers.
  void open_main_window(double width = 800, double height = 600, bool handlers = false);

  // Appends sleeping child tabs child_id(1..count) at /kurs/<n>/, titled "Kurs <n>".
  void add_children(unsigned count);

  std::vector<std::string> tab_ids();
  std::string active_id() { return app.tabs->active_id.snapshot_or("?"); }
  std::optional<std::string> pending_id() { return app.tabs->pending_activation_id.snapshot_or("?"); }
  std::set<std::string> loading_ids() { return app.tabs->loading_ids.snapshot_or({"?"}); }

  // The tab state last published in the main web view.
  Json published();
  std::size_t publications();

  // Navigations before this point no longer count for shell_navigations.
  void forget_navigations() { navigation_log.forget(); }
  // Addresses the shell navigated the web view to since the last forget_navigations, in order.
  std::vector<std::string> shell_navigations(std::string_view webview) const { return navigation_log.of(webview); }
  ShellNavigationLog navigation_log;

  // The session in the settings store.
  std::optional<WindowsTabsSession> saved();
};

// What the tabs tests name unqualified (`using namespace test::tab_names;`): the helpers above and
// the first three child tabs.
namespace tab_names {
using namespace std::chrono_literals;
using test::child_id;
using test::poison;
using test::service;
namespace headless = qv::platform::headless;
inline const std::string A = child_id(1);
inline const std::string B = child_id(2);
inline const std::string C = child_id(3);
}  // namespace tab_names

}  // namespace qv::test
