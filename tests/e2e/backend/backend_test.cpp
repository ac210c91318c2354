// The GTK backend on its own, in this process, against the stand-in: which frame it reports for
// each navigation, page-load and title events, evaluated scripts and the shown address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "build_settings.hpp"
#include "config/app_config.hpp"
#include "e2e/gtk_stand_in.hpp"
#include "platform/gtk/test_options.hpp"
#include "platform/event_loop.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "service/standin/standin.hpp"
#include "support/files.hpp"

namespace platform = qv::platform;
using namespace std::chrono_literals;

namespace {

struct Seen {
  std::mutex mutex;
  std::vector<std::pair<std::string, platform::FrameKind>> navigations;
  std::vector<std::string> loads;
  std::vector<std::string> titles;
  std::optional<std::string> shown;
};

TEST(GtkBackend, TellsFramesApartReportsLoadsAndTitlesAndEvaluatesScripts) {
  qv::test::TempDir dir;
  qv::test::StandIn standin(dir.path);
  // Comes before init_app, since GLib looks up the XDG folders once and keeps the result.
  qv::test::use_stand_in(dir.path, standin);
  ASSERT_TRUE(platform::init_app(qv::desktop_product()));
  // Key and value of the query that marks a route as the page's own: below, the address with
  // "?qvBridge=s3cret" is expected as top, the one without it as unknown.
  platform::set_bridge_secret("qvBridge", "s3cret");

  const std::string service = "https://" + std::string(qv::build::service_host);
  Seen seen;
  platform::WebViewSpec webview;
  webview.url = service + "/backend";
  // Records the request before deciding, so cancelled navigations are listed too. Returning false
  // cancels the two /windows-app/ routes and keeps the page where it is.
  webview.on_navigation = [&](const platform::NavigationRequest& request) {
    std::lock_guard held(seen.mutex);
    seen.navigations.emplace_back(std::string(request.raw), request.frame);
    return !request.url.path.starts_with("/windows-app/");
  };
  webview.on_page_load = [&](std::string_view, platform::PageLoadEvent event, std::string_view url) {
    {
      // The inner block releases the mutex before the script is evaluated; it isn't recursive, so
      // a callback arriving during that call would otherwise deadlock.
      std::lock_guard held(seen.mutex);
      seen.loads.push_back((event == platform::PageLoadEvent::started ? "started " : "finished ") + std::string(url));
    }
    if (event == platform::PageLoadEvent::finished) {
      EXPECT_TRUE(platform::evaluate_script("main", "report('evaluated', { title: document.title })"));
    }
  };
  webview.on_title = [&](std::string_view, std::string_view title) {
    std::lock_guard held(seen.mutex);
    seen.titles.emplace_back(title);
  };
  platform::WindowSpec window;
  window.label = "main";
  window.title = "QuenToriva";
  window.decorations = false;
  window.min_width = 400;
  window.min_height = 300;
  ASSERT_TRUE(platform::create_window(window, std::move(webview)));
  const std::vector<std::uint8_t> pixels(16 * 16 * 4, 0x80);
  EXPECT_TRUE(platform::window_set_icon("main", {pixels, 16, 16}));
  // The 1024 bytes fit 16 x 16 pixels of four bytes; 16 x 8 would need 512, so a buffer that is
  // too large must be refused as well.
  EXPECT_FALSE(platform::window_set_icon("main", {pixels, 16, 8}));

  // The waits' results are dropped on purpose: even without a report the loop is ended after about
  // 35 s, and the checks below then fail instead of the test hanging.
  std::thread watcher([&] {
    (void)standin.wait_for_report("backend-done", 30s);
    (void)standin.wait_for_report("evaluated", 5s);
    (void)platform::run_on_main([&] {
      std::lock_guard held(seen.mutex);
      seen.shown = platform::webview_url("main");
      platform::exit_app(0);
    });
  });
  const int code = platform::run_event_loop();
  // Joined before the first ASSERT that follows, because an early return with the thread still
  // joinable would terminate the process.
  watcher.join();
  EXPECT_EQ(code, 0);

  // A zero timeout only looks up what the watcher has already waited for.
  const auto done = standin.wait_for_report("backend-done", 0ms);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->at("href"), service + "/backend");  // both routes were cancelled
  const auto evaluated = standin.wait_for_report("evaluated", 0ms);
  ASSERT_TRUE(evaluated);
  EXPECT_EQ(evaluated->at("title"), "Backend-Test");

  std::lock_guard held(seen.mutex);
  using platform::FrameKind;
  const std::vector<std::pair<std::string, FrameKind>> expected{
      {service + "/backend", FrameKind::top},                     // the first address, the shell's own
      {"https://foreign.test/embed", FrameKind::unknown},         // an iframe: allowed, loads
      {service + "/windows-app/native/with-secret/?qvBridge=s3cret", FrameKind::top},
      {service + "/windows-app/native/without-secret/", FrameKind::unknown},
  };
  EXPECT_EQ(seen.navigations, expected);
  // The iframe appears among the navigations but must add no load events here.
  EXPECT_EQ(seen.loads, (std::vector<std::string>{"started " + service + "/backend", "finished " + service + "/backend"}));
  EXPECT_EQ(seen.titles, std::vector<std::string>{"Backend-Test"});
  // Stays empty, and so fails, if the task on the main thread never ran.
  EXPECT_EQ(seen.shown, service + "/backend");
}

}  // namespace
