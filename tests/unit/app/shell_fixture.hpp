// The assembled application after its set-up, with the window event handler registered, a seam for
// the answer target and helpers to read what each web view was answered.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/setup.hpp"
#include "app/window_events.hpp"
#include "base/url.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/dispatcher.hpp"
#include "unit/app/app_fixture.hpp"

namespace qv::test {

inline constexpr std::string_view child_tab = "tab-0123456789abcdef0123456789abcdef";

struct ShellFixture : AppFixture {
  void SetUp() override {
    AppFixture::SetUp();
    // The requesting web view answers when it exists, else "main".
    app.resolve_source_tab = [](App&, const Url& url) -> std::string {
      const auto tab = query_value(url, "sourceTab");
      return tab && platform::webview_exists(*tab) ? *tab : std::string("main");
    };
    platform::set_window_event_handler([this](std::string_view label, platform::WindowEvent event) {
      return handle_main_window_event(app, label, event);
    });
    ASSERT_TRUE(run_app_setup(app).has_value());
    headless::run_pending_tasks();
    settle();
  }

  // Forgets what happened so far: records, lines, answers and navigations.
  void settle() {
    headless::clear_records();
    lines.clear();
    forget_navigations();
    for (const std::string& label : platform::webview_labels()) seen[label] = headless::evaluations(label).size();
  }

  // Scripts evaluated in the web view since the last settle.
  std::vector<std::string> answers(std::string_view label) {
    const auto all = headless::evaluations(label);
    const std::size_t from = seen.contains(std::string(label)) ? seen[std::string(label)] : 0;
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }

  // A child tab's web view over the main one, showing a service page, with the main navigation handler.
  void add_child_tab() {
    platform::WebViewSpec spec;
    spec.label = std::string(child_tab);
    spec.url = service("/kurse/");
    spec.on_navigation = [this](const platform::NavigationRequest& request) {
      return handle_native_navigation(app, request);
    };
    bool added = false;
    platform::add_child_webview("main", std::move(spec), {0, 46, 800, 600},
                                [&](platform::Result r) { added = r.has_value(); });
    headless::run_pending_tasks();
    ASSERT_TRUE(added);
    settle();
  }

  // A bridge address on the service host.
  static Url route(std::string_view path_and_query) {
    auto url = parse_url(service(path_and_query));
    EXPECT_TRUE(url.has_value()) << path_and_query;
    return url.value_or(Url{});
  }

 private:
  std::map<std::string, std::size_t> seen;
};

}  // namespace qv::test
