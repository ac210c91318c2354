/*
 * Sets up the application record on a freshly reset headless desktop for each test, and reads back
 * what the tab code did: tab entries, published scripts, output lines and the saved session.
 * Loader threads run beside the test thread, so teardown and settle wait for them before going on.
 * Captured lines have their own mutex because the sink can be called from those threads.
 */
#include "support/tabs_fixture.hpp"
#include "support/wait.hpp"

#include <thread>

#include "platform/event_loop.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"

namespace qv::test {

void TabsFixture::SetUp() {
  headless::reset();
  ASSERT_TRUE(platform::init_app().has_value());
  open_settings_store(app.settings, dir.path);
  app.tabs = new_windows_tabs_state();
  set_line_sink([this](OutputStream stream, std::string_view line) {
    std::lock_guard<std::mutex> held(lines_mutex);
    lines.emplace_back(stream, std::string(line));
  });
}

void TabsFixture::TearDown() {
  // Held loaders could not end, so the hold is lifted before the wait. The sink and the desktop go
  // last because running loaders may still use them, and the sink points into this fixture.
  headless::hold_child_webviews(false);
  EXPECT_TRUE(wait_for_loaders());
  set_line_sink({});
  headless::reset();
}

bool TabsFixture::wait_for_loaders() {
  return eventually("the tab loaders to end", [] { return running_tab_loaders() == 0; });
}

void TabsFixture::settle() {
  // Loaders queue their creation tasks before they end, so running the queue first could miss
  // some.
  ASSERT_TRUE(wait_for_loaders());
  headless::run_pending_tasks();
}

std::vector<std::string> TabsFixture::lines_of(OutputStream stream) {
  std::lock_guard<std::mutex> held(lines_mutex);
  std::vector<std::string> out;
  for (const auto& [s, line] : lines) {
    if (s == stream) out.push_back(line);
  }
  return out;
}

void TabsFixture::open_main_window(double width, double height, bool handlers) {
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

void TabsFixture::add_children(unsigned count) {
  app.tabs->tabs.change([&](TabList& tabs) {
    for (unsigned n = 1; n <= count; ++n) {
      tabs.push_back({child_id(n), "Kurs " + std::to_string(n), service("/kurs/" + std::to_string(n) + "/"), false});
    }
  });
}

std::vector<std::string> TabsFixture::tab_ids() {
  std::vector<std::string> ids;
  for (const auto& entry : app.tabs->tabs.snapshot_or({})) ids.push_back(entry.id);
  return ids;
}

Json TabsFixture::published() {
  const auto scripts = headless::evaluations("main");
  constexpr std::string_view prefix = "\nwindow.quentorivaWindowsTabsState = ";
  // Searches from the newest script back, so the latest state wins. A script whose JSON does not
  // parse is passed over for an older one, and null means none was found.
  for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
    if (!it->starts_with(prefix)) continue;
    // The JSON lies between the prefix and the first ";\n" after it. Without that ending, the
    // subtraction still gives a huge length and substr takes the rest.
    const std::size_t end = it->find(";\n", prefix.size());
    auto json = parse_json_strict(std::string_view(*it).substr(prefix.size(), end - prefix.size()));
    if (json) return *json;
  }
  return nullptr;
}

std::size_t TabsFixture::publications() {
  std::size_t count = 0;
  for (const auto& script : headless::evaluations("main")) {
    // The comparison adds 0 or 1, so a script that names the event twice still counts once.
    count += script.find("windows-tabs-state") != std::string::npos;
  }
  return count;
}

std::optional<WindowsTabsSession> TabsFixture::saved() {
  auto stored = get_setting(app.settings, "windows_tabs_session_v1");
  // The outer check covers a failed read, the inner one a setting that was never stored; both give
  // none.
  if (!stored || !stored->has_value()) return std::nullopt;
  return read_tabs_session(**stored);
}

}  // namespace qv::test
