/*
 * Follows the tray from its creation in the application's set-up to what its entries and clicks
 * do. Status figures are turned into menu texts through the push context, which also keeps the
 * lines, while the path for the daily entry is kept in the application's tray state. A text change
 * made on another thread is queued and shows only after the pending tasks have run; one made on
 * the test's own thread shows at once. Choices and clicks are judged by the addresses opened in
 * the main web view and by whether the main window becomes visible.
 */
#include "app/tray.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/connection_status.hpp"
#include "app/setup.hpp"
#include "base/url.hpp"
#include "platform/event_loop.hpp"
#include "platform/tray.hpp"
#include "platform/windows.hpp"
#include "push/context.hpp"
#include "push/tray_status.hpp"
#include "unit/app/app_fixture.hpp"

namespace {

using qv::test::AppFixture;
using qv::test::service;
namespace headless = qv::platform::headless;
using qv::platform::MouseButton;
using qv::platform::TrayIconEvent;
using namespace std::chrono_literals;

struct Tray : AppFixture {
  void SetUp() override {
    AppFixture::SetUp();
    // The set-up builds the tray and may navigate and print. Both records are emptied afterwards,
    // so that a test sees only its own.
    ASSERT_TRUE(qv::run_app_setup(app).has_value());
    headless::run_pending_tasks();
    forget_navigations();
    lines.clear();
  }

  // The texts of the menu's items now, by id.
  std::string text(std::string_view id) {
    // The two markers in angle brackets tell a missing tray from a missing entry when a comparison
    // fails.
    const auto tray = headless::tray();
    if (!tray) return "<no tray>";
    for (const auto& entry : tray->menu) {
      if (entry.id == id) return entry.text;
    }
    return "<none>";
  }

  void choose(std::string_view id) {
    // Goes through the menu as a user would, so it works only for enabled entries. The tasks are
    // run because opening a page may be queued.
    ASSERT_TRUE(headless::simulate_tray_menu_event(id).has_value()) << id;
    headless::run_pending_tasks();
  }

  void hide_main() {
    ASSERT_TRUE(qv::platform::window_hide("main").has_value());
    // Checked at once, since the tests that follow conclude from a visible window that an action
    // has shown it.
    ASSERT_FALSE(headless::window_state("main")->visible);
  }
};

TEST_F(Tray, TheSetUpBuildsTheFourteenEntriesTheIconAndTheTooltip) {
  const auto tray = headless::tray();
  ASSERT_TRUE(tray.has_value());
  struct Entry {
    std::string id, text;
    bool enabled, separator;
  };
  // Order matters as much as content. Separators have an empty id and text and count as enabled;
  // the first two entries only inform and are disabled.
  const std::vector<Entry> expected{
      {"app_info", "QuenToriva · Version 0.2.0", false, false},
      {"connection_status", "Verbindung: Wird geprüft", false, false},
      {"", "", true, true},
      {"open", "QuenToriva öffnen", true, false},
      {"open_learn", "Lernen fortsetzen", true, false},
      {"open_daily", "Tagesaufgabe", true, false},
      {"open_assignments", "Aufgaben", true, false},
      {"open_offline", "Offline-Lernen", true, false},
      {"open_mailbox", "Postfach", true, false},
      {"open_arena", "Arena", true, false},
      {"", "", true, true},
      {"open_settings", "Einstellungen", true, false},
      {"", "", true, true},
      {"quit", "QuenToriva beenden", true, false},
  };
  // An assertion, because the loop below indexes the menu by the length of the expected list.
  ASSERT_EQ(tray->menu.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tray->menu[i].id, expected[i].id);
    EXPECT_EQ(tray->menu[i].text, expected[i].text);
    EXPECT_EQ(tray->menu[i].enabled, expected[i].enabled);
    EXPECT_EQ(tray->menu[i].separator, expected[i].separator);
  }
  // The middle dot of the first entry is U+00B7 with one blank on each side.
  EXPECT_EQ(tray->menu[0].text, "QuenToriva \xc2\xb7 Version 0.2.0");
  EXPECT_EQ(tray->tooltip, "QuenToriva");
  // The left button must not open the menu, since its click is used to show the main window.
  EXPECT_FALSE(tray->menu_on_left_click);
  ASSERT_TRUE(context.default_window_icon.has_value());
  EXPECT_EQ(tray->icon.width, context.default_window_icon->width);
  EXPECT_EQ(tray->icon.height, context.default_window_icon->height);
  const auto& pixels = context.default_window_icon->pixels;
  // The tray holds its own pixels, so they are compared by content with the application's default
  // icon.
  EXPECT_EQ(tray->icon.pixels, std::vector<std::uint8_t>(pixels.begin(), pixels.end()));
}

TEST_F(Tray, StatusLinesReachTheMenuFromATaskAndResetGivesThePlainTexts) {
  auto& push = *app.push_context;
  // Changes the kept connection line without touching the menu. The menu entry must still have its
  // first text at the end, which shows that neither a status nor a reset writes this line out.
  push.tray_items.snapshot_or(nullptr)->lines.change([](qv::TrayStatusLines& l) { l.connection = "Verbindung: Gut"; });
  // The thread has ended before the next check, so an unchanged text there can only mean that the
  // change is still queued.
  std::thread([&] {
    qv::apply_tray_status(push, {.mailbox_unread = 1, .arena_invitations = 0, .assignments_open = 3,
                                 .daily_state = "done", .daily_target_path = ""});
  }).join();
  // Queued to the main thread, not waited for.
  EXPECT_EQ(text("open_assignments"), "Aufgaben");
  headless::run_pending_tasks();
  EXPECT_EQ(text("open_daily"), "Tagesaufgabe · heute erledigt");
  EXPECT_EQ(text("open_assignments"), "Aufgaben · 3 offen");
  EXPECT_EQ(text("open_mailbox"), "Postfach · 1 ungelesen");
  EXPECT_EQ(text("open_arena"), "Arena");
  const std::vector<headless::TrayTextChange> in_order{{"open_daily", "Tagesaufgabe · heute erledigt"},
                                                       {"open_assignments", "Aufgaben · 3 offen"},
                                                       {"open_mailbox", "Postfach · 1 ungelesen"},
                                                       {"open_arena", "Arena"}};
  // All four entries are written in this fixed order, including the arena, whose count of zero
  // gives the plain label it already had.
  EXPECT_EQ(headless::tray_text_changes(), in_order);

  // Called on the test's own thread, so the texts are there without running tasks. Counts are
  // shown exactly up to 999 and as "999+" from 1000 on, up to the largest 32-bit value. A daily
  // state other than "done", here "Started", gives "offen".
  qv::apply_tray_status(push, {.mailbox_unread = 4294967295u, .arena_invitations = 1000, .assignments_open = 999,
                               .daily_state = "Started"});
  EXPECT_EQ(text("open_daily"), "Tagesaufgabe · offen");
  EXPECT_EQ(text("open_assignments"), "Aufgaben · 999 offen");
  EXPECT_EQ(text("open_mailbox"), "Postfach · 999+ ungelesen");
  EXPECT_EQ(text("open_arena"), "Arena · 999+ Einladungen");

  qv::reset_tray_status(push);
  EXPECT_EQ(text("open_daily"), "Tagesaufgabe");
  EXPECT_EQ(text("open_assignments"), "Aufgaben");
  EXPECT_EQ(text("open_mailbox"), "Postfach");
  EXPECT_EQ(text("open_arena"), "Arena");
  // The connection line is the connection report's alone.
  EXPECT_EQ(text("connection_status"), "Verbindung: Wird geprüft");
}

// The connection route's line reaches the menu entry, not only the kept lines, from whichever thread.
TEST_F(Tray, TheConnectionRouteShowsItsLineInTheMenu) {
  // The quality "slow" becomes "Langsam" and the round trip of 120 is added in milliseconds.
  const auto url = qv::parse_url(service("/windows-app/native/status/connection/?quality=slow&serverRtt=120"));
  ASSERT_TRUE(url.has_value());
  // The call refers to an address owned by the test, which stays alive because the thread is
  // joined before going on.
  std::thread([&] { qv::handle_connection_status(app, qv::RouteCall{*url}); }).join();
  headless::run_pending_tasks();
  const std::string line = text("connection_status");
  EXPECT_TRUE(line.starts_with("Verbindung: ")) << line;
  // Only the beginning and the end part are fixed; what stands between them is left open.
  EXPECT_NE(line.find(": Langsam · 120 ms"), std::string::npos) << line;
  // The kept line and the menu must agree, as both come from the same report.
  EXPECT_EQ(line, app.push_context->tray_items.snapshot_or(nullptr)->lines.snapshot_or({}).connection);
  // The service's status leaves it as it is.
  qv::reset_tray_status(*app.push_context);
  EXPECT_EQ(text("connection_status"), line);
}

TEST_F(Tray, AFailingTextChangeDoesNotStopTheOtherLines) {
  headless::set_failure("tray_set_text", "kein Text");
  qv::apply_tray_status(*app.push_context, {.mailbox_unread = 2, .daily_target_path = "/postfach/"});
  // Four attempts are recorded although the first one already failed: each entry is tried on its
  // own.
  EXPECT_EQ(headless::records_of("tray_set_text").size(), 4u);
  // The failed change leaves the old text standing.
  EXPECT_EQ(text("open_mailbox"), "Postfach");
  // The path is kept apart from the texts, so the daily entry can use it even when the menu could
  // not be changed.
  EXPECT_EQ(app.tray->daily_target_path.snapshot_or(""), "/postfach/");
  EXPECT_TRUE(errors().empty());
}

// Once the event loop has ended, a status from a task neither hangs nor reaches the menu.
TEST_F(Tray, AStatusAfterTheLoopEndedDoesNotWait) {
  // The exit is requested first, so the loop ends when it is run and nobody takes queued work any
  // more.
  qv::platform::exit_app(0);
  (void)qv::platform::run_event_loop();
  // Runs on another thread, because only there does a text change have to be handed over to the
  // main thread.
  auto done = std::async(std::launch::async, [&] {
    qv::apply_tray_status(*app.push_context, {.mailbox_unread = 2});
    return qv::platform::tray_set_text("open_mailbox", "x");
  });
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  const auto set = done.get();
  ASSERT_FALSE(set.has_value());
  // Setting a text directly reports an error once the loop has ended, while applying a status
  // simply returns.
  EXPECT_EQ(set.error().kind, qv::ErrorKind::other);
  EXPECT_EQ(text("open_mailbox"), "Postfach");
}

// The rows build on each other: a refused path leaves the last accepted one in place, so the four
// rows after "/lernen/heute" still open it. The first row has nothing accepted before it and opens
// the default.
TEST_F(Tray, TheDailyEntryOpensTheLastUsablePathTheServiceNamed) {
  struct Case {
    std::string given;
    std::string opened;
  };
  const std::string default_path = "/pellvorn-uebung/?spaced=1";
  // A path is trimmed first, also of the wide blank U+3000 and the no-break space U+00A0. It then
  // needs exactly one leading slash, must not be too long (the row here has 1 + 2048 = 2049
  // characters) and must not contain a zero byte. That row gives its length of 4, or the string
  // would end before the zero.
  const Case cases[] = {
      {"", default_path},
      {"  /lernen/heute  ", "/lernen/heute"},
      {"//evil.test/", "/lernen/heute"},
      {"lernen/", "/lernen/heute"},
      {"/" + std::string(2048, 'x'), "/lernen/heute"},
      {std::string("/a\0b", 4), "/lernen/heute"},
      {"\u3000/heute/\u00a0", "/heute/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    forget_navigations();
    qv::apply_tray_status(*app.push_context, {.daily_target_path = c.given});
    choose("open_daily");
    EXPECT_EQ(shell_navigations("main"), std::vector<std::string>{service(c.opened)});
  }
  // A reset also forgets the remembered path, "/heute/" from the last row, so the default opens
  // again.
  qv::reset_tray_status(*app.push_context);
  forget_navigations();
  choose("open_daily");
  EXPECT_EQ(shell_navigations("main"), std::vector<std::string>{service(default_path)});
}

TEST_F(Tray, WithoutTheRuntimeStateOrWithItsLockBrokenTheDailyEntryOpensTheDefault) {
  qv::apply_tray_status(*app.push_context, {.daily_target_path = "/heute/"});
  try {
    // An exception thrown inside the change leaves the holder unusable. Later reads get their
    // fallback instead of "/heute/", which was stored just before.
    app.tray->daily_target_path.change([](std::string&) { throw std::runtime_error("Halter gescheitert"); });
  } catch (const std::runtime_error&) {
  }
  choose("open_daily");
  // The second case: the tray state is gone altogether, and the entry must still open the default.
  app.tray.reset();
  choose("open_daily");
  const std::string expected = service("/pellvorn-uebung/?spaced=1");
  EXPECT_EQ(shell_navigations("main"), (std::vector<std::string>{expected, expected}));
}

// The ids are handed to the handler directly, so that disabled and unknown ones reach it too. They
// are matched exactly: "Open" and "open " with a blank do nothing, and neither does the empty id
// of a separator.
TEST_F(Tray, EachMenuIdDoesWhatItSays) {
  struct Case {
    std::string id;
    std::optional<std::string> opened;  // the internal path opened, if any
    bool shown;                         // the hidden main window is shown
  };
  const Case cases[] = {
      {"open", std::nullopt, true},
      {"open_learn", "/pellvorn-uebung/", true},
      {"open_assignments", "/aufgaben/", true},
      {"open_offline", "/offline-lernen/", true},
      {"open_mailbox", "/postfach/", true},
      {"open_arena", "/quiz/", true},
      {"open_settings", "/einstellungen/#pane-system", true},
      {"app_info", std::nullopt, false},
      {"connection_status", std::nullopt, false},
      {"Open", std::nullopt, false},
      {"open ", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Hidden again in each round, because a row that shows the window would make the next one look
    // right.
    hide_main();
    forget_navigations();
    qv::on_tray_menu_event(app, c.id);
    headless::run_pending_tasks();
    // The plain "open" entry shows the window but leaves its page alone, so no navigation is
    // expected there.
    EXPECT_EQ(shell_navigations("main"),
              c.opened ? std::vector<std::string>{service(*c.opened)} : std::vector<std::string>{});
    EXPECT_EQ(headless::window_state("main")->visible, c.shown);
    // No id in the table may ask for the program's end; only "quit" below does, with code 0.
    EXPECT_FALSE(headless::requested_exit_code().has_value());
  }
  // Disabled entries never reach the handler from the menu.
  EXPECT_FALSE(headless::simulate_tray_menu_event("app_info").has_value());
  choose("quit");
  EXPECT_EQ(headless::requested_exit_code(), 0);
}

TEST_F(Tray, OnlyAReleasedLeftClickShowsTheMainWindow) {
  using Kind = TrayIconEvent::Kind;
  using State = TrayIconEvent::ButtonState;
  struct Case {
    TrayIconEvent event;
    bool shown;
  };
  const Case cases[] = {
      {{Kind::click, MouseButton::left, State::up}, true},
      {{Kind::click, MouseButton::left, State::down}, false},
      {{Kind::click, MouseButton::right, State::up}, false},
      {{Kind::click, MouseButton::middle, State::up}, false},
      {{Kind::double_click, MouseButton::left, State::up}, false},
      {{Kind::enter, MouseButton::left, State::up}, false},
      {{Kind::move, MouseButton::left, State::up}, false},
      {{Kind::leave, MouseButton::left, State::up}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.event.kind) << "/" << int(c.event.button) << "/" << int(c.event.state));
    hide_main();
    // Hidden and minimized at once, so a click that counts must undo both, and one that does not
    // must leave both as they are.
    ASSERT_TRUE(headless::set_window_minimized("main", true).has_value());
    ASSERT_TRUE(headless::simulate_tray_icon_event(c.event).has_value());
    headless::run_pending_tasks();
    const auto window = headless::window_state("main");
    EXPECT_EQ(window->visible, c.shown);
    EXPECT_EQ(window->minimized, !c.shown);
    // Taken back so that each round starts from the same state.
    ASSERT_TRUE(headless::set_window_minimized("main", false).has_value());
  }
  // Showing the window by a click never changes the page in it.
  EXPECT_TRUE(shell_navigations("main").empty());
}

using TrayBuild = AppFixture;

// Uses the plain fixture, because the set-up has to run inside the test, after the failure is in
// place.
TEST_F(TrayBuild, AFailingTrayEndsTheSetUpWithTheError) {
  headless::set_failure("create_tray", "kein Tray");
  const auto done = qv::run_app_setup(app);
  // The error comes out of the set-up with its text and kind unchanged.
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message, "kein Tray");
  EXPECT_EQ(done.error().kind, qv::ErrorKind::other);
  // The push context gets its menu items only from a tray that was built, so a later status finds
  // none.
  EXPECT_EQ(app.push_context->tray_items.snapshot_or(nullptr), nullptr);
}

using TrayBuildDeathTest = AppFixture;

TEST_F(TrayBuildDeathTest, AMissingDefaultIconEndsTheProgramWith101) {
  // In this style the child process starts the test anew instead of going on from a fork, which
  // matters when threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  context.default_window_icon.reset();
  // The expected text is looked for in the child's standard error, so the line must not be caught
  // by a sink.
  qv::set_line_sink({});
  // The missing icon ends the process with code 101 instead of returning an error as a failing
  // tray does.
  EXPECT_EXIT((void)qv::run_app_setup(app), testing::ExitedWithCode(101),
              "Das QuenToriva-App-Symbol konnte nicht geladen werden.");
}

}  // namespace
