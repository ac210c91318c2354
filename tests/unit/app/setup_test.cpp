/*
 * Runs the program's set-up on the headless platform and checks the window, webview, navigations
 * and log lines it leaves behind. Arguments, settings, monitor and failures are put in place
 * before run_app_setup, because the set-up acts on them while it runs. Navigations are read after
 * run_pending_tasks, since they pass through the main thread's queue. Tests with a table of starts
 * rebuild the fixture for each row, so that no row sees the state of the one before.
 */
#include <gtest/gtest.h>

#include "app/main_window.hpp"
#include "app/setup.hpp"
#include "build_settings.hpp"
#include "platform/monitors.hpp"
#include "shell/init_script.hpp"
#include "shell/settings_store.hpp"
#include "tabs/tabs_session.hpp"
#include "tabs/tabs_state.hpp"
#include "unit/app/app_fixture.hpp"

namespace {

using qv::test::AppFixture;
using qv::test::service;
namespace headless = qv::platform::headless;

using AppSetUp = AppFixture;

TEST_F(AppSetUp, BuildsTheFramelessMainWindowOnTheServiceStartPage) {
  headless::set_primary_monitor(qv::platform::Monitor{0, 0, 2560, 1400, 1.25});
  ASSERT_TRUE(qv::run_app_setup(app).has_value());

  const auto window = headless::window_state("main");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->title, "QuenToriva");
  EXPECT_FALSE(window->decorations);
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->prevent_overflow);
  // The monitor has 2560 by 1400 physical pixels at a scale of 1.25, which makes 2048 by 1120
  // logical ones. The window takes the full height of 1120 and a width of 1920, and is centred:
  // (2048 - 1920) / 2 = 64 for x, and 0 for y.
  EXPECT_DOUBLE_EQ(window->width, 1920);
  EXPECT_DOUBLE_EQ(window->height, 1120);
  EXPECT_EQ(window->x, 64);
  EXPECT_EQ(window->y, 0);
  EXPECT_EQ(window->min_width, 1024);
  EXPECT_EQ(window->min_height, 680);
  ASSERT_TRUE(window->icon.has_value());
  EXPECT_EQ(window->icon->width, 32u);
  // 32 by 32 pixels of 4 bytes each make 4096 bytes.
  EXPECT_EQ(window->icon->pixels.size(), 4096u);

  const auto webview = headless::webview_state("main");
  ASSERT_TRUE(webview.has_value());
  EXPECT_EQ(webview->url, service("/"));
  EXPECT_EQ(lines.front().second, "QuenToriva: Ausführungsmodus: Desktop-Installation ohne Store-Paket.");
}

TEST_F(AppSetUp, WithoutMonitorTheWindowIs1600By900) {
  headless::set_primary_monitor(std::nullopt);
  ASSERT_TRUE(qv::run_app_setup(app).has_value());
  const auto window = headless::window_state("main");
  ASSERT_TRUE(window.has_value());
  EXPECT_DOUBLE_EQ(window->width, 1600);
  EXPECT_DOUBLE_EQ(window->height, 900);
  // With no monitor there is nothing to centre on, so no position is set.
  EXPECT_FALSE(window->x.has_value());
}

TEST_F(AppSetUp, VisibilityFollowsAutostartRouteAndSetting) {
  struct Case {
    std::vector<std::string> arguments;
    // nullopt means that the setting was never written. The first row shows the default this
    // gives: an automatic start stays hidden, just as with true.
    std::optional<bool> minimized_setting;
    bool visible;
    std::vector<std::string> navigations;
  };
  // The window is hidden only for an automatic start that has no route and whose setting is not
  // false. A route shows it even against the setting, and an ordinary start ignores the setting.
  // Route names are not paths: arena leads to /quiz/.
  const Case cases[] = {
      {{"--autostart"}, std::nullopt, false, {}},
      {{"--autostart"}, true, false, {}},
      {{"--autostart"}, false, true, {}},
      {{"--autostart", "--jump=arena"}, true, true, {service("/quiz/")}},
      {{}, true, true, {}},
      {{"--jump=mailbox"}, std::nullopt, true, {service("/postfach/")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    // The fixture is rebuilt by hand, so each row starts with fresh arguments, settings and
    // windows. Anything a row needs must be set after SetUp, or it would be lost.
    TearDown();
    SetUp();
    app.arguments.insert(app.arguments.end(), c.arguments.begin(), c.arguments.end());
    if (c.minimized_setting) {
      ASSERT_TRUE(qv::write_bool_setting(app.settings, "autostart_minimized", *c.minimized_setting));
    }
    ASSERT_TRUE(qv::run_app_setup(app).has_value());
    headless::run_pending_tasks();
    EXPECT_EQ(headless::window_state("main")->visible, c.visible);
    EXPECT_EQ(shell_navigations("main"), c.navigations);
  }
}

// A hidden start leaves the window hidden only where a tray host shows the icon; without one the
// window starts minimised, so that the task list offers it. A visible start is not touched.
TEST_F(AppSetUp, AHiddenStartWithoutATrayHostStartsMinimised) {
  const struct {
    std::vector<std::string> arguments;
    bool host;
    // A minimised window still counts as visible here, so the second row expects both to be true.
    bool visible, minimized;
  } cases[] = {
      {{"--autostart"}, true, false, false},
      {{"--autostart"}, false, true, true},
      {{}, false, true, false},
      {{"--autostart", "--jump=arena"}, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments) + (c.host ? " host" : " no host"));
    TearDown();
    SetUp();
    headless::set_tray_host(c.host);
    app.arguments.insert(app.arguments.end(), c.arguments.begin(), c.arguments.end());
    ASSERT_TRUE(qv::run_app_setup(app).has_value());
    headless::run_pending_tasks();
    EXPECT_EQ(headless::window_state("main")->visible, c.visible);
    EXPECT_EQ(headless::window_state("main")->minimized, c.minimized);
    // A host that comes later finds the window as it is.
    headless::set_tray_host(true);
    headless::run_pending_tasks();
    EXPECT_EQ(headless::window_state("main")->visible, c.visible);
  }
}

TEST_F(AppSetUp, HandlesTheDeepLinksItWasStartedWith) {
  app.arguments.push_back("quentoriva-windows://open?path=%2Fpostfach%2F");
  app.arguments.push_back("QUENTORIVA-WINDOWS://[kaputt");  // any web page can launch the scheme
  app.arguments.push_back("https://example.org/");           // not a deep link: ignored
  ASSERT_TRUE(qv::run_app_setup(app).has_value());
  headless::run_pending_tasks();
  EXPECT_EQ(shell_navigations("main"), std::vector<std::string>{service("/postfach/")});
  // The exact list covers all three arguments. The scheme is matched without regard to letter
  // case, so the malformed upper-case link is taken as a deep link and logged as dropped, while
  // the web address leaves neither a navigation nor a line.
  EXPECT_EQ(errors(), std::vector<std::string>{"QuenToriva: Unbekannter Deep Link wurde verworfen."});
}

TEST_F(AppSetUp, TheRestoredMainTabLoadsBeforeTheCommandLineRoute) {
  struct Case {
    std::string main_tab_url;
    std::vector<std::string> arguments;
    std::vector<std::string> navigations;
  };
  const Case cases[] = {
      {service("/postfach/"), {"--jump=arena"}, {service("/postfach/"), service("/quiz/")}},
      {service("/"), {"--jump=arena"}, {service("/quiz/")}},  // the start page is loaded anyway
      {service("/windows-app/native/tabs/state/"), {}, {}},  // no page address
      {"https://example.org/", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.main_tab_url);
    TearDown();
    SetUp();
    app.tabs = qv::new_windows_tabs_state();
    const qv::WindowsTabsSession session{{{"main", "QuenToriva", c.main_tab_url, true}}, "main"};
    // The session is stored as JSON under its settings key, as an earlier run would have left it,
    // and the set-up has to read it back.
    ASSERT_TRUE(qv::set_setting(app.settings, qv::tabs_session_key, qv::tabs_session_json(session)).has_value());
    app.arguments.insert(app.arguments.end(), c.arguments.begin(), c.arguments.end());
    ASSERT_TRUE(qv::run_app_setup(app).has_value());
    headless::run_pending_tasks();
    // The order counts: the restored page comes first and the command-line route last, so the
    // route is what the user ends up seeing.
    EXPECT_EQ(shell_navigations("main"), c.navigations);
  }
}

TEST_F(AppSetUp, TheMainWebViewGetsTheFilledScriptAndTheTabsTheirCopy) {
  app.tabs = qv::new_windows_tabs_state();
  ASSERT_TRUE(qv::run_app_setup(app).has_value());
  const auto script = headless::webview_state("main")->init_script;
  EXPECT_NE(script.find(app.bridge_secret), std::string::npos);
  // The tabs' copy must equal the main script with the secret already filled in, because child
  // webviews are given this text later.
  EXPECT_EQ(app.tabs->child_init_script.snapshot_or(std::nullopt), script);
  EXPECT_EQ(headless::webview_state("main")->channel_script, qv::fill_bridge_channel_script(app.bridge_secret).value());
  headless::run_pending_tasks();
  const auto published = headless::evaluations("main");
  ASSERT_FALSE(published.empty());
  EXPECT_NE(published.front().find("quentoriva:windows-tabs-state"), std::string::npos);
}

TEST_F(AppSetUp, AFailingWindowEndsTheSetUpWithTheError) {
  // The failure is tied to one platform call by name, and its message has to come back unchanged.
  headless::set_failure("create_window", "kein Fenster");
  const auto done = qv::run_app_setup(app);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message, "kein Fenster");
  EXPECT_EQ(done.error().kind, qv::ErrorKind::other);  // the platform's kind, not flattened
}

TEST_F(AppSetUp, AFailingIconEndsTheSetUpWithTheError) {
  // A window without its icon is not accepted as a partial success: this failure ends the set-up
  // too.
  headless::set_failure("window_set_icon", "kein Symbol");
  const auto done = qv::run_app_setup(app);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message, "kein Symbol");
  EXPECT_EQ(done.error().kind, qv::ErrorKind::other);
}

using AppSetUpDeathTest = AppFixture;

TEST_F(AppSetUpDeathTest, AMissingMainWindowDefinitionEndsTheProgramWith101) {
  // The threadsafe style starts the test program anew for the child instead of going on from a
  // bare fork, which is unreliable when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  context.config.app.window_definitions.clear();
  // EXPECT_EXIT compares the message with the child's stderr, so the fixture's line sink is
  // removed first to keep it from swallowing the line.
  qv::set_line_sink({});
  EXPECT_EXIT((void)qv::run_app_setup(app), testing::ExitedWithCode(101),
              "Die Konfiguration des QuenToriva-Hauptfensters fehlt.");
}

}  // namespace
