// The window, progress, system, document and external-link rows of the program's route table, as
// the main web view and a child tab reach them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "shell/jump_list.hpp"
#include "shell/settings_store.hpp"
#include "shell/system_settings.hpp"
#include "shell/window_routes.hpp"
#include "unit/app/shell_fixture.hpp"
#include "support/wait.hpp"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using platform::FrameKind;

struct ShellRoutes : ShellFixture {
  // The page of `webview` navigates to the bridge address; every route is cancelled.
  void navigate(std::string_view webview, std::string_view path_and_query) {
    // The verdict says whether the page may go on to the address. It is an optional, so its
    // presence is asserted before it is read.
    const auto verdict = headless::simulate_navigation(webview, service(path_and_query), FrameKind::top);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_FALSE(*verdict) << path_and_query;
  }
};

TEST_F(ShellRoutes, EachRowReachesItsHandler) {
  add_child_tab();
  const std::string child(child_tab);

  // The request names the child as its source, yet the window state is answered in the main web
  // view and the child gets nothing.
  navigate(child, "/windows-app/native/window/state/?sourceTab=" + child);
  EXPECT_EQ(answers("main"), std::vector<std::string>{window_state_apply_script(false)});
  EXPECT_TRUE(answers(child).empty());

  navigate("main", "/windows-app/native/status/progress/?state=paused&current=3&total=4");
  // Three of four steps is 3 * 100 / 4 = 75 percent.
  EXPECT_EQ(headless::window_state("main")->progress_value, 75u);

  // Moves the baseline, so that the two answers counted below come from this route alone.
  settle();
  navigate(child, "/windows-app/native/system/settings/close-behavior/?value=background&sourceTab=" + child);
  EXPECT_EQ(read_close_behavior(app.settings), CloseBehavior::Background);
  EXPECT_EQ(answers(child).size(), 2u);

  // The address is percent-encoded inside the query: %3A becomes the colon and %40 the at sign
  // before it is opened.
  navigate("main", "/windows-app/native/external/open/?url=mailto%3Ahilfe%40example.org");
  EXPECT_EQ(headless::opened_urls().back(), "mailto:hilfe@example.org");

  // The inner address encodes its own question mark, equals signs and ampersand. Bare, the
  // ampersand would end the url parameter and cut off the token.
  navigate("main", "/windows-app/native/document/open/?url=" +
                       service("/auswertungen-druck/%3Ftrelvin_reports_pdf%3D1%26pv_reports_pdf_token%3D"
                               "0123456789abcdefghijABCDEFGHIJkl"));
  // The window's creation arrives as a queued task, so the test waits until one is queued and then
  // runs it here.
  ASSERT_TRUE(headless::wait_for_queued_tasks(1, 10s));
  headless::run_pending_tasks();
  EXPECT_TRUE(platform::window_exists("document"));

  // A subframe runs no route.
  const auto verdict =
      headless::simulate_navigation("main", service("/windows-app/native/window/minimize/"), FrameKind::sub);
  ASSERT_TRUE(verdict.has_value());
  EXPECT_FALSE(headless::window_state("main")->minimized);
  EXPECT_TRUE(errors().empty());
}

TEST_F(ShellRoutes, TheSetUpSwitchesStartAtSignInOnOnceAndBuildsTheJumpList) {
  // The fixture's set-up was the first start.
  EXPECT_TRUE(headless::autostart_entry());
  // The fallback is false, so a true can only come from the store.
  EXPECT_TRUE(read_bool_setting(app.settings, autostart_initialized_key, false));
  // The list may be filled after the set-up has returned, so it is polled before its exact size is
  // checked.
  EXPECT_TRUE(test::eventually("the jump list", [] { return headless::jump_list().tasks.size() >= jump_tasks.size(); }));
  EXPECT_EQ(headless::jump_list().tasks.size(), 4u);
}

}  // namespace
}  // namespace qv::test
