/*
 * Drives the main window after a full app setup on the headless desktop: internal navigation, deep
 * links, a second start, child tabs and the exit. These paths meet in one place, as jump arguments
 * and deep links end in a navigation of "main" that refuses bridge routes. Work for the window may
 * be queued to the main thread, so a test calls run_pending_tasks before it checks the outcome.
 * Records, navigations and logged lines are shared by a whole test and have to be cleared between
 * the cases of a table.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/deep_links.hpp"
#include "app/exit_sequence.hpp"
#include "app/main_window.hpp"
#include "app/setup.hpp"
#include "base/url.hpp"
#include "platform/event_loop.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "tabs/tab_activation.hpp"
#include "tabs/tabs_state.hpp"
#include "unit/app/app_fixture.hpp"
#include "support/wait.hpp"

namespace {

using qv::test::AppFixture;
using qv::test::service;
namespace headless = qv::platform::headless;

// These texts are compared in full. The first is for a path that was refused, the second for a
// link of the app's own scheme that was not recognised.
constexpr const char* unsafe = "QuenToriva: Unsicherer interner Zielpfad wurde verworfen.";
constexpr const char* unknown_link = "QuenToriva: Unbekannter Deep Link wurde verworfen.";

struct MainWindow : AppFixture {
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_TRUE(qv::run_app_setup(app).has_value());
    // Work queued by the setup runs first and is then forgotten, so the tests see just their own
    // effects. Clearing before this run would leave the start-up navigation in the records.
    headless::run_pending_tasks();
    headless::clear_records();
    forget_navigations();
    lines.clear();
  }

  // The main web view went to `target` (or nowhere) and exactly `expected_errors` were written.
  void expect_outcome(const std::optional<std::string>& target, const std::vector<std::string>& expected_errors) {
    const auto navigated = shell_navigations("main");
    // The whole list is compared, so a second navigation to the right page fails as well.
    EXPECT_EQ(navigated, target ? std::vector<std::string>{*target} : std::vector<std::string>{});
    EXPECT_EQ(errors(), expected_errors);
  }
};

TEST_F(MainWindow, NavigatesOnlyToInternalPagesOfTheBareServiceHost) {
  struct Case {
    std::string path;
    std::optional<std::string> target;
    std::vector<std::string> errors;
  };
  // Paths are resolved before they are judged: "/x/../y?z=1" opens "/y?z=1", and
  // "/x/../windows-app/native/..." is refused as the bridge route it becomes. Resolving also turns
  // the escaped dots of "/%2e%2e/" into a step up.
  const Case cases[] = {
      {"/postfach/", service("/postfach/"), {}},
      {"/einstellungen/#pane-system", service("/einstellungen/#pane-system"), {}},
      {"/a b", service("/a%20b"), {}},
      {"/x/../y?z=1", service("/y?z=1"), {}},
      {"", std::nullopt, {unsafe}},
      {"/" + std::string(2048, 'a'), std::nullopt, {unsafe}},
      {"//example.org/", std::nullopt, {unsafe}},
      {std::string("/a\0b", 4), std::nullopt, {unsafe}},
      {"postfach", std::nullopt, {unsafe}},
      {"/\\example.org", std::nullopt, {}},  // the join leaves the service host: dropped silently
      // Bridge routes are no page addresses, however they are spelt.
      {"/windows-app/native/window/close/", std::nullopt, {unsafe}},
      {"/x/../windows-app/native/window/close/", std::nullopt, {unsafe}},
      {"/%2e%2e/windows-app/push/clear/", std::nullopt, {unsafe}},
      {"/wp-login.php?action=logout", std::nullopt, {unsafe}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    headless::clear_records();
    forget_navigations();
    lines.clear();
    qv::navigate_main_to_internal_path(app, c.path);
    headless::run_pending_tasks();
    expect_outcome(c.target, c.errors);
  }
}

TEST_F(MainWindow, FromAnotherThreadTheWorkRunsOnTheMainThread) {
  // The thread has ended before the first check, so the missing navigation shows that the work was
  // queued and not that it was late.
  std::thread([&] { qv::navigate_main_to_internal_path(app, "/postfach/"); }).join();
  EXPECT_TRUE(shell_navigations("main").empty());
  headless::run_pending_tasks();
  EXPECT_EQ(shell_navigations("main"), std::vector<std::string>{service("/postfach/")});
}

TEST_F(MainWindow, ShowingRestoresShowsAndFocusesInThisOrder) {
  // Hidden and minimised first, the window needs each of the three steps, and the final state can
  // prove them.
  ASSERT_TRUE(qv::platform::window_hide("main").has_value());
  ASSERT_TRUE(headless::set_window_minimized("main", true).has_value());
  headless::clear_records();
  qv::show_main_window(app);
  std::vector<std::string> operations;
  for (const auto& r : headless::records()) {
    // Records of other kinds are left out, so the list compares the order of the window requests
    // alone.
    if (r.operation.starts_with("window_")) operations.push_back(r.operation);
  }
  EXPECT_EQ(operations, (std::vector<std::string>{"window_unminimize", "window_show", "window_focus"}));
  const auto window = headless::window_state("main");
  EXPECT_TRUE(window->visible);
  EXPECT_FALSE(window->minimized);
  EXPECT_TRUE(window->focused);
}

TEST_F(MainWindow, AFailingShowRequestDoesNotStopTheNextOne) {
  // The first of the three requests fails; the focus, the last one, must still be made.
  headless::set_failure("window_unminimize", "nein");
  qv::show_main_window(app);
  EXPECT_EQ(headless::records_of("window_focus").size(), 1u);
}

TEST_F(MainWindow, SortsDeepLinks) {
  struct Case {
    std::string link;
    std::optional<std::string> target;
    std::vector<std::string> errors;
  };
  // The first "path" wins when there are two, and "%23" is decoded to "#", which gives the page a
  // fragment. "open" is compared with its case. A link without a path and links of foreign schemes
  // are dropped without a message, while an unknown target of the own scheme is logged.
  const Case cases[] = {
      {"quentoriva-windows://open?path=%2Fpostfach%2F", service("/postfach/"), {}},
      {"quentoriva-windows://open?path=/einstellungen/%23pane-system", service("/einstellungen/#pane-system"), {}},
      {"quentoriva-windows://open?x=1&path=/a&path=/b", service("/a"), {}},
      {"quentoriva-windows://open/callback?path=/a", service("/a"), {}},
      {"quentoriva-windows://open", std::nullopt, {}},
      {"quentoriva-windows://Open?path=/a", std::nullopt, {unknown_link}},
      {"quentoriva-windows://auth/callback/", std::nullopt, {unknown_link}},
      {"quentoriva-windows://elsewhere/x", std::nullopt, {unknown_link}},
      {"quentoriva-windows:open?path=/a", std::nullopt, {unknown_link}},
      {"quentoriva-windows://open?path=//evil.example/", std::nullopt, {unsafe}},
      {"https://example.org/?path=/a", std::nullopt, {}},
      {"mailto:a@example.org", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    headless::clear_records();
    forget_navigations();
    lines.clear();
    const auto url = qv::parse_url(c.link);
    ASSERT_TRUE(url.has_value());
    qv::handle_deep_link(app, *url);
    headless::run_pending_tasks();
    expect_outcome(c.target, c.errors);
  }
}

// A deep link whose "path" value is `path`, every byte but the unreserved ones escaped.
std::string open_link(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string link = "quentoriva-windows://open?path=";
  // The bytes are taken as unsigned, so that c >> 4 stays between 0 and 15 as an index for bytes
  // from 0x80 up.
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      link += static_cast<char>(c);
    } else {
      // A "%" in the path becomes "%25", so decoding the query once gives back the path exactly as
      // the table spells it.
      link += '%';
      link += hex[c >> 4];
      link += hex[c & 15];
    }
  }
  return link;
}

TEST_F(MainWindow, DeepLinksNeverOpenABridgeRouteHoweverThePathSpellsIt) {
  // Each decoding turns "%25" into "%" and so removes one "25". Twenty rounds lead to "%6E" and
  // one more to "n".
  std::string nested = "/windows-app/%";
  for (int i = 0; i < 20; ++i) nested += "25";
  nested += "6Eative/window/close/";
  // The spellings vary escapes in either case, repeated escaping, escaped slashes, backslashes and
  // dot segments. Each must be refused with the message and without a navigation, even where a
  // single decoding shows no bridge route.
  const std::string refused[] = {
      "/windows-app/native/window/close/",
      "/windows-app/%6Eative/window/close/",
      "/windows-app/%6eative/window/close/",
      "/windows-app/%256Eative/window/close/",
      "/windows-app/%256eative/window/close/",
      "/windows-app/%2525256Eative/tabs/state/",
      "/%77indows-app/push/clear/",
      "/windows-app/%70asskey/start/",
      "/windows-app%2Fnative%2Fwindow%2Fclose%2F",
      "/windows-app%2fnative%2fwindow%2fclose%2f",
      "/windows-app%252Fnative%252Fwindow/close/",
      "/x/../windows-app/native/window/close/",
      "/x/%2e%2e/windows-app/native/window/close/",
      "/x/..%2Fwindows-app/native/window/close/",
      "/x/%252e%252E/windows-app/%6Eative/window/close/",
      "/windows-app\\native\\window\\close\\",
      "/windows-app%5Cnative%5Cwindow%5Cclose%5C",
      "/x%5C..%5Cwindows-app/native/window/close/",
      nested,  // more layers than are ever decoded
  };
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    headless::clear_records();
    forget_navigations();
    lines.clear();
    qv::handle_deep_link(app, qv::parse_url(open_link(path)).value());
    headless::run_pending_tasks();
    expect_outcome(std::nullopt, {unsafe});
  }
  // Escapes that decode to no bridge route: the page is opened as the link spells it.
  const struct {
    std::string path, target;
  } opened[] = {
      {"/kurse/%6Eeu/", service("/kurse/%6Eeu/")},
      {"/windows-app/%6Eativ/", service("/windows-app/%6Eativ/")},
      {"/rabatt-50%25/", service("/rabatt-50%25/")},
      {"/suche/a%3Fb", service("/suche/a%3Fb")},
      {"/kurse/%E4%2F", service("/kurse/%E4%2F")},
  };
  // Decoding serves the check alone. The address that is opened keeps its escapes, so "%25", "%3F"
  // and "%2F" do not turn into other characters on the way.
  for (const auto& c : opened) {
    SCOPED_TRACE(c.path);
    headless::clear_records();
    forget_navigations();
    lines.clear();
    qv::handle_deep_link(app, qv::parse_url(open_link(c.path)).value());
    headless::run_pending_tasks();
    expect_outcome(c.target, {});
  }
}

TEST_F(MainWindow, ASecondStartShowsOrNavigatesTheRunningInstance) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> navigations;
    std::vector<std::string> errors;
  };
  // The first argument is the program's own path and is not read as a link, even when it looks
  // like one. A broken link is logged but does not stop the jump argument after it. The scheme
  // matches in any case.
  const Case cases[] = {
      {{"prog", "--jump=mailbox"}, {service("/postfach/")}, {}},
      {{"prog", "--autostart"}, {}, {}},
      {{"prog", "quentoriva-windows://open?path=/quiz/"}, {service("/quiz/")}, {}},
      {{"prog", "Quentoriva-Windows://open?path=/quiz/"}, {service("/quiz/")}, {}},
      // A link that does not parse is dropped with the same message as at start-up.
      {{"prog", "QUENTORIVA-WINDOWS://[kaputt"}, {}, {unknown_link}},
      {{"prog", "quentoriva-windows://op en/", "--jump=mailbox"}, {service("/postfach/")}, {unknown_link}},
      {{"quentoriva-windows://[kaputt"}, {}, {}},  // the program's own path
      {{"prog", "https://[kaputt"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    // Hidden again before each case, so that the visible window at the end is the work of this
    // start, also when its link was dropped.
    ASSERT_TRUE(qv::platform::window_hide("main").has_value());
    headless::clear_records();
    forget_navigations();
    lines.clear();
    qv::on_second_instance(app, c.arguments);
    headless::run_pending_tasks();
    EXPECT_EQ(shell_navigations("main"), c.navigations);
    EXPECT_EQ(errors(), c.errors);
    EXPECT_TRUE(headless::window_state("main")->visible);
  }
}

// The activation token a later start hands over reaches the request that brings the window back,
// whether the start shows it, navigates it or opens a deep link.
TEST_F(MainWindow, ASecondStartsActivationTokenBringsTheWindowBack) {
  const std::vector<std::string> starts[] = {
      {"prog"}, {"prog", "--jump=mailbox"}, {"prog", "quentoriva-windows://open?path=/quiz/"}};
  for (const auto& arguments : starts) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    // Minimised for each start, so the window has to be brought back each time.
    ASSERT_TRUE(qv::platform::window_minimize("main").has_value());
    headless::clear_records();
    qv::on_second_instance(app, arguments, "wl:token_7");
    headless::run_pending_tasks();
    const auto window = headless::window_state("main");
    EXPECT_FALSE(window->minimized);
    EXPECT_TRUE(window->focused);
    // A start can ask for the focus more than once; the first request is the one that must carry
    // the token.
    const auto focused = headless::records_of("window_focus");
    ASSERT_FALSE(focused.empty());
    EXPECT_EQ(focused.front().argument, "token");
    // The token is the first focus request's: a deep link's own navigation shows the window again later.
    ASSERT_TRUE(qv::platform::window_focus("main").has_value());
    // A focus request without a token resets the recorded one, so the token serves a single
    // request and is not used again.
    EXPECT_EQ(headless::window_state("main")->activation_token, "");
  }
  qv::on_second_instance(app, {"prog"}, "wl:token_8");
  headless::run_pending_tasks();
  // A start without a route makes no later focus request that would reset the token, so it can be
  // read from the window itself here.
  EXPECT_EQ(headless::window_state("main")->activation_token, "wl:token_8");
}

// The exit ends a tab loader still waiting to queue its web view, and none runs once it returned.
TEST_F(MainWindow, TheExitJoinsATabLoaderStillWaitingForItsWebView) {
  using namespace std::chrono_literals;
  // The label has the form "tab-" and 32 digits, 31 zeros and a one.
  const std::string child = "tab-" + std::string(31, '0') + "1";
  app.tabs = qv::new_windows_tabs_state();
  app.tabs->tabs.change([&](qv::TabList& tabs) { tabs.push_back({child, "Kurs", service("/kurs/1/"), false}); });
  // Has to be set before the tab is activated, or the loader could finish before it is caught
  // waiting.
  headless::hold_child_webviews(true);
  ASSERT_TRUE(qv::activate_tab(app, child));
  ASSERT_TRUE(headless::wait_for_held_child_webview(child, 30s));

  // The child web view is not released, so the exit has to end the loader itself. If it merely
  // waited for the view, the event loop would not return.
  qv::install_exit_hook(app);
  qv::platform::exit_app(0);
  EXPECT_EQ(qv::platform::run_event_loop(), 0);
  EXPECT_EQ(qv::running_tab_loaders(), 0u) << "the loader was not joined";
  // The web view that was held must not be created by the exit either.
  EXPECT_FALSE(headless::webview_state(child).has_value());
}

TEST_F(MainWindow, ADeepLinkMakesTheMainTabActiveOverAVisibleChild) {
  using namespace std::chrono_literals;
  const std::string child = "tab-" + std::string(31, '0') + "1";
  app.tabs = qv::new_windows_tabs_state();
  app.tabs->tabs.change([&](qv::TabList& tabs) { tabs.push_back({child, "Kurs", service("/kurs/1/"), false}); });
  headless::hold_child_webviews(true);
  ASSERT_TRUE(qv::activate_tab(app, child));
  ASSERT_TRUE(headless::wait_for_held_child_webview(child, 30s));
  // The order matters: the web view is released, then the loader has to end, and then the tasks it
  // queued run. Checked earlier, the child might not be active yet.
  ASSERT_TRUE(headless::release_child_webview(child).has_value());
  ASSERT_TRUE(qv::test::eventually("the tab loaders to end", [] { return qv::running_tab_loaders() == 0; }));
  headless::run_pending_tasks();
  ASSERT_EQ(app.tabs->active_id.snapshot_or(""), child);
  ASSERT_TRUE(headless::webview_state(child)->visible);
  // The activation of the child left records of its own, which would mix with those of the deep
  // link.
  headless::clear_records();
  forget_navigations();
  lines.clear();

  qv::handle_deep_link(app, qv::parse_url("quentoriva-windows://open?path=%2Fpostfach%2F").value());
  headless::run_pending_tasks();
  EXPECT_EQ(app.tabs->active_id.snapshot_or(""), "main");
  // The child is hidden but not closed, and its page stays where it was.
  ASSERT_TRUE(headless::webview_state(child).has_value());
  EXPECT_FALSE(headless::webview_state(child)->visible);
  EXPECT_TRUE(headless::webview_state("main")->visible);
  EXPECT_EQ(shell_navigations("main"), std::vector<std::string>{service("/postfach/")});
  EXPECT_TRUE(shell_navigations(child).empty());
  EXPECT_TRUE(errors().empty());
}

TEST_F(MainWindow, BridgeRoutesOfTheMainWebViewAreCancelled) {
  const auto verdict = headless::simulate_navigation(
      "main", service("/windows-app/native/window/minimize/?sourceTab=main"), qv::platform::FrameKind::top);
  // An empty verdict would mean that no decision was made, so it is ruled out before the refusal
  // is read.
  ASSERT_TRUE(verdict.has_value());
  EXPECT_FALSE(*verdict);
  // The cancelled route leaves the page in place, so a bridge call does not cost the user the open
  // page.
  EXPECT_EQ(headless::webview_state("main")->url, service("/"));
}

}  // namespace
