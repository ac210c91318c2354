/*
 * Plays close requests, dialog answers and resizes on the headless desktop and checks what becomes
 * of the main window, the stored close behaviour and the requested exit code. Events mostly travel
 * from a simulated request through the registered handler into the application; one test calls the
 * handler directly. Work is queued on the way, so pending tasks are generally run before results
 * are read. Tests whose rows need a clean start call restart(), since window, dialog and settings
 * state otherwise carries over from row to row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/window_events.hpp"
#include "platform/dialogs.hpp"
#include "platform/event_loop.hpp"
#include "platform/tray.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "shell/settings_store.hpp"
#include "shell/system_settings.hpp"
#include "unit/app/shell_fixture.hpp"

namespace qv::test {
namespace {

using platform::DialogAnswer;
using Kind = DialogAnswer::Kind;

// Adds a restart within one test and shorthands for the main window to the shell fixture.
struct CloseBehaviour : ShellFixture {
  // A fresh desktop and set-up over the settings file `settings`.
  void restart(const std::string& settings) {
    // The order matters: the desktop is reset before the platform starts again, and the settings
    // file is written before the store is opened on its folder, so that the set-up works from the
    // given text.
    headless::reset();
    ASSERT_TRUE(platform::init_app().has_value());
    write_file(dir.path / settings_file_name, settings);
    open_settings_store(app.settings, dir.path);
    // `app` outlives the headless reset. A row that left its dialog unanswered would otherwise
    // pass its open flag on, and the next close would ask nothing.
    app.close_dialog.open = false;
    // Registered again after the reset and before the set-up; the handler's verdict goes back to
    // the platform unchanged.
    platform::set_window_event_handler([this](std::string_view label, platform::WindowEvent event) {
      return handle_main_window_event(app, label, event);
    });
    ASSERT_TRUE(run_app_setup(app).has_value());
    headless::run_pending_tasks();
  }
  // The request may only queue its effects, so the tasks run here and callers can check the
  // outcome at once.
  void close_main() {
    ASSERT_TRUE(headless::simulate_close_request("main").has_value());
    headless::run_pending_tasks();
  }
  // Dereferences without a check, so the main window must exist. Closing it hides or minimises it
  // at most, which keeps that true in these tests.
  bool visible() { return headless::window_state("main")->visible; }
};

// A missing or unknown value falls back to asking. "QUIT" shows that the comparison is
// case-sensitive: it gives one dialog, a visible window and no exit code, where "quit" gives no
// dialog and exit code 0. Quitting does not hide the window first.
TEST_F(CloseBehaviour, TheStoredBehaviourDecides) {
  const struct {
    std::optional<std::string> stored;  // raw JSON value of close_behavior; none: missing
    std::size_t dialogs;
    bool visible;
    std::optional<int> exit;
  } cases[] = {
      {std::nullopt, 1, true, std::nullopt},
      {R"("ask")", 1, true, std::nullopt},
      {R"("QUIT")", 1, true, std::nullopt},
      {R"("background")", 0, false, std::nullopt},
      {R"("quit")", 0, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("missing"));
    // The raw value is spliced in with its own quotes: R"("quit")" becomes
    // {"close_behavior":"quit"}, and a missing one becomes {}.
    restart(c.stored ? "{\"close_behavior\":" + *c.stored + "}" : "{}");
    close_main();
    EXPECT_TRUE(platform::window_exists("main"));  // the main window is never closed
    EXPECT_EQ(headless::open_dialogs().size(), c.dialogs);
    EXPECT_EQ(visible(), c.visible);
    EXPECT_EQ(headless::requested_exit_code(), c.exit);
  }
}

TEST_F(CloseBehaviour, OneDialogAtATime) {
  close_main();
  close_main();
  ASSERT_EQ(headless::open_dialogs().size(), 1u);
  const auto dialog = headless::open_dialogs().front();
  EXPECT_EQ(dialog.title, "QuenToriva schließen");
  EXPECT_EQ(dialog.parent, "main");
  // Counts the calls, not the dialogs still open, so a second dialog that merely replaced the
  // first would be noticed as well.
  EXPECT_EQ(headless::records_of("show_message_dialog").size(), 1u);

  ASSERT_TRUE(headless::answer_dialog({Kind::button, "Abbrechen"}).has_value());
  close_main();
  EXPECT_EQ(headless::open_dialogs().size(), 1u);  // cancelled: the next close asks again
}

// The button's label and the plain kind `yes` must mean the same. `ok` is no choice here: like a
// cancel, it stores nothing and leaves the window visible.
TEST_F(CloseBehaviour, AnswersThatKeepTheProgramRunning) {
  const struct {
    DialogAnswer answer;
    CloseBehavior stored;
    bool visible;
  } cases[] = {
      {{Kind::button, "Im Hintergrund weiterlaufen"}, CloseBehavior::Background, false},
      {{Kind::yes, ""}, CloseBehavior::Background, false},
      {{Kind::button, "Abbrechen"}, CloseBehavior::Ask, true},
      {{Kind::cancel, ""}, CloseBehavior::Ask, true},
      {{Kind::ok, ""}, CloseBehavior::Ask, true},
  };
  for (const auto& c : cases) {
    // The plain kinds have an empty label, so the kind's number tells their rows apart.
    SCOPED_TRACE(c.answer.label + std::to_string(static_cast<int>(c.answer.kind)));
    // Rows share one application. The first one stores Background and hides the window; without
    // this step the second close would open no dialog and there would be nothing to answer.
    ASSERT_TRUE(write_close_behavior(app.settings, CloseBehavior::Ask).has_value());
    ASSERT_TRUE(platform::window_show("main").has_value());
    settle();
    close_main();
    ASSERT_TRUE(headless::answer_dialog(c.answer).has_value());
    headless::run_pending_tasks();
    EXPECT_FALSE(app.close_dialog.open);
    EXPECT_EQ(read_close_behavior(app.settings), c.stored);
    EXPECT_EQ(visible(), c.visible);
    EXPECT_FALSE(headless::requested_exit_code().has_value());
    if (c.stored == CloseBehavior::Background) {
      // An open settings page learns the new choice.
      const SystemSettingsSnapshot snapshot{headless::autostart_entry(), true, "background"};
      // Comparing the whole list also proves that the script was sent once and nothing else with
      // it.
      EXPECT_EQ(answers("main"), std::vector<std::string>{system_settings_apply_script(snapshot)});
    } else {
      // The choice did not change, so there is nothing to tell the page.
      EXPECT_TRUE(answers("main").empty());
    }
  }
  // Remembered: the next close hides without asking.
  ASSERT_TRUE(write_close_behavior(app.settings, CloseBehavior::Background).has_value());
  ASSERT_TRUE(platform::window_show("main").has_value());
  close_main();
  EXPECT_TRUE(headless::open_dialogs().empty());
  EXPECT_FALSE(visible());
}

// Without a tray host nothing could bring a hidden window back: "in the background" then minimises
// it, so that it stays in the task list; with a host it hides as before. Both ways there: the stored
// behaviour and the dialog's answer.
TEST_F(CloseBehaviour, WithoutATrayHostTheBackgroundMinimisesInsteadOfHiding) {
  // A minimised window still counts as visible, so the rows without a host expect both flags true,
  // and those with a host expect both false.
  const struct {
    bool host;
    bool from_dialog;
    bool visible, minimized;
  } cases[] = {
      {true, false, false, false},
      {true, true, false, false},
      {false, false, true, true},
      {false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host ? "host" : "no host") + (c.from_dialog ? ", dialog" : ", stored"));
    restart(c.from_dialog ? "{}" : R"({"close_behavior":"background"})");
    // Set after restart(), whose reset comes first, and followed by the pending tasks so that the
    // tray registration has caught up before the close. The check below makes sure of it, as the
    // row would otherwise test the wrong case.
    headless::set_tray_host(c.host);
    headless::run_pending_tasks();
    EXPECT_EQ(platform::tray_registered(), c.host);
    close_main();
    if (c.from_dialog) {
      ASSERT_TRUE(headless::answer_dialog({Kind::button, "Im Hintergrund weiterlaufen"}).has_value());
      headless::run_pending_tasks();
    }
    const auto main = headless::window_state("main");
    EXPECT_EQ(main->visible, c.visible);
    EXPECT_EQ(main->minimized, c.minimized);
    EXPECT_FALSE(headless::requested_exit_code().has_value());
  }
}

// The second round needs its own restart: the first stored Quit, with which a close exits without
// a dialog. The results are read directly after the answer, with no pending tasks run in between.
TEST_F(CloseBehaviour, QuittingFromTheDialogStoresQuitAndExitsWithZero) {
  for (const DialogAnswer& answer :
       {DialogAnswer{Kind::button, "QuenToriva vollständig beenden"}, DialogAnswer{Kind::no, ""}}) {
    restart("{}");
    close_main();
    ASSERT_TRUE(headless::answer_dialog(answer).has_value());
    EXPECT_EQ(read_close_behavior(app.settings), CloseBehavior::Quit);
    EXPECT_EQ(headless::requested_exit_code(), 0);
  }
}

// The open flag must fall again when showing fails. If it stayed set, the second close would take
// the dialog for still open and the user could never be asked.
TEST_F(CloseBehaviour, ADialogThatCannotBeShownDoesNotBlockClosing) {
  headless::set_failure("show_message_dialog", "keine Anzeige");
  close_main();
  EXPECT_TRUE(headless::open_dialogs().empty());
  EXPECT_FALSE(app.close_dialog.open);
  headless::clear_failure("show_message_dialog");
  close_main();
  EXPECT_EQ(headless::open_dialogs().size(), 1u);
}

TEST_F(CloseBehaviour, OtherWindowsCloseAndTheDocumentWindowBringsMainBack) {
  platform::WindowSpec window;
  window.label = "document";
  platform::WebViewSpec webview;
  webview.label = "document";
  ASSERT_TRUE(platform::create_window(window, std::move(webview)).has_value());
  ASSERT_TRUE(platform::window_hide("main").has_value());
  // Hidden and minimised beforehand, so that the checks below show main being shown, restored and
  // focused by the closing of the other window.
  ASSERT_TRUE(headless::set_window_minimized("main", true).has_value());
  ASSERT_TRUE(headless::simulate_close_request("document").has_value());
  headless::run_pending_tasks();
  EXPECT_FALSE(platform::window_exists("document"));
  const auto main = headless::window_state("main");
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
  EXPECT_TRUE(headless::open_dialogs().empty());
}

// Labels are compared exactly: "Main" is not "main".
TEST_F(CloseBehaviour, EventsOfOtherWindowsAreIgnored) {
  ASSERT_TRUE(platform::window_hide("main").has_value());
  for (const auto event : {platform::WindowEvent::destroyed, platform::WindowEvent::close_requested,
                           platform::WindowEvent::resized, platform::WindowEvent::focus_gained}) {
    EXPECT_TRUE(handle_main_window_event(app, "Main", event));
    EXPECT_TRUE(handle_main_window_event(app, "elsewhere", event));
  }
  // A bare close request for the document does not bring main back. This test creates no such
  // window, so nothing actually closes.
  EXPECT_TRUE(handle_main_window_event(app, "document", platform::WindowEvent::close_requested));
  EXPECT_FALSE(headless::window_state("main")->visible);
  EXPECT_TRUE(headless::open_dialogs().empty());
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// The tab starts 46 below the top and fills the rest: a window of 1000 by 700 leaves 700 - 46 =
// 654 for its height.
TEST_F(CloseBehaviour, OnlyResizesOfTheMainWindowLayOutTheChildTabs) {
  add_child_tab();
  ASSERT_TRUE(headless::simulate_resize("main", 1000, 700).has_value());
  headless::run_pending_tasks();
  auto bounds = headless::webview_state(child_tab)->bounds;
  EXPECT_DOUBLE_EQ(bounds.y, 46);
  EXPECT_DOUBLE_EQ(bounds.width, 1000);
  EXPECT_DOUBLE_EQ(bounds.height, 654);

  platform::WindowSpec window;
  window.label = "document";
  platform::WebViewSpec webview;
  webview.label = "document";
  ASSERT_TRUE(platform::create_window(window, std::move(webview)).has_value());
  // Were this resize taken for main's, the tab would shrink to 500 by 354.
  ASSERT_TRUE(headless::simulate_resize("document", 500, 400).has_value());
  headless::run_pending_tasks();
  bounds = headless::webview_state(child_tab)->bounds;
  EXPECT_DOUBLE_EQ(bounds.width, 1000);
  EXPECT_DOUBLE_EQ(bounds.height, 654);
}

}  // namespace
}  // namespace qv::test
