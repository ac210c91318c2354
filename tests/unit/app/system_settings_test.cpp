/*
 * Sends addresses straight to the system settings route and compares what comes out: the scripts
 * evaluated in the web views, the printed error lines, the stored values and the state of the
 * headless window. A change is answered with two scripts, first the settings as they now stand and
 * then the result, while a refresh sends no result. The fixture has already run the application's
 * set-up, so a test that needs another starting state makes it first and then calls settle, after
 * which answers and errors hold only what the route itself caused. Injected failures stay in force
 * until they are cleared.
 */
#include "shell/system_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktop_integration.hpp"
#include "platform/monitors.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "shell/settings_store.hpp"
#include "unit/app/shell_fixture.hpp"

namespace qv::test {
namespace {

using platform::Monitor;

// Builds the expected script with the program's own function. The tests therefore check which
// values are sent, where and in which order, not how the script is written.
std::string settings_answer(bool autostart, bool minimized, std::string_view behavior) {
  return system_settings_apply_script(SystemSettingsSnapshot{autostart, minimized, std::string(behavior)});
}
// The counterpart for the second script of a change, with the success flag and the message the
// page is to show.
std::string result_answer(bool success, std::string_view message) {
  return system_settings_result_apply_script(success, message);
}

// Both the start at sign-in and the start in the background answer with this text.
constexpr std::string_view start_saved = "Startverhalten wurde gespeichert.";

// Calls the route function directly, so no navigation handler or route table takes part. Route
// results are seen only through the web views, the printed lines and the stored state.
struct SystemSettings : ShellFixture {
  void run(std::string_view path) { run_system_settings_route(app, route(path)); }
};

TEST_F(SystemSettings, SwitchingStartAtSignInOnAnswersSettingsThenResult) {
  // The fixture's set-up has already switched the entry on and set the flag. Both are taken back,
  // or the checks below would pass without the route doing anything.
  ASSERT_TRUE(platform::autostart_entry_disable().has_value());
  ASSERT_TRUE(write_bool_setting(app.settings, autostart_initialized_key, false).has_value());
  settle();
  // The parameter is given twice with opposite values, and the first one counts: enabled=1
  // switches the entry on.
  run("/windows-app/native/system/settings/autostart/?enabled=1&enabled=0");
  EXPECT_TRUE(headless::autostart_entry());
  EXPECT_TRUE(read_bool_setting(app.settings, autostart_initialized_key, false));
  // The settings come before the result. The true and "ask" in the middle are what is answered
  // while neither the background start nor the close behaviour has been stored.
  EXPECT_EQ(answers("main"),
            (std::vector<std::string>{settings_answer(true, true, "ask"), result_answer(true, start_saved)}));
  EXPECT_TRUE(errors().empty());
}

TEST_F(SystemSettings, AFailedChangeIsPrintedAndAnsweredAsFailure) {
  ASSERT_TRUE(platform::autostart_entry_disable().has_value());
  ASSERT_TRUE(write_bool_setting(app.settings, autostart_initialized_key, false).has_value());
  settle();
  // The text given here comes back as the innermost part of the message: first the setting that
  // could not be changed, then the failed Windows step, then this reason.
  headless::set_failure("autostart_entry_enable", "verweigert");
  run("/windows-app/native/system/settings/autostart/?enabled=true");
  const std::string message =
      "Die Einstellung „Mit Windows starten“ konnte nicht geändert werden: Der klassische Windows-Autostart konnte "
      "nicht aktiviert werden: verweigert";
  EXPECT_EQ(errors(), std::vector<std::string>{"QuenToriva Windows-System: " + message});
  // The settings are sent even after a failure and show the real state, autostart still off, so
  // that the page can put its switch back.
  EXPECT_EQ(answers("main"),
            (std::vector<std::string>{settings_answer(false, true, "ask"), result_answer(false, message)}));
  // The flag is written only when the change succeeded; a failed attempt leaves it false.
  EXPECT_FALSE(read_bool_setting(app.settings, autostart_initialized_key, false));
}

TEST_F(SystemSettings, StoredChoicesAreAnsweredToTheRequestingTab) {
  add_child_tab();
  // Starts with an ampersand, so it can only follow a path that already has a query parameter.
  const std::string from_child = "&sourceTab=" + std::string(child_tab);
  run("/windows-app/native/system/settings/autostart-background/?enabled=0" + from_child);
  run("/windows-app/native/system/settings/close-behavior/?value=background" + from_child);
  // Read with the fallback true, so the false must have been stored.
  EXPECT_FALSE(read_bool_setting(app.settings, autostart_minimized_key, true));
  EXPECT_EQ(read_close_behavior(app.settings), CloseBehavior::Background);
  // This test does not set the entry itself, so its present state is read and expected unchanged
  // in each answer.
  const bool autostart = headless::autostart_entry();
  // Each settings script shows the state right after its own change: the first already has the
  // background start off but still "ask", the second has "background" as well.
  EXPECT_EQ(answers(child_tab), (std::vector<std::string>{
                                    settings_answer(autostart, false, "ask"),
                                    result_answer(true, start_saved),
                                    settings_answer(autostart, false, "background"),
                                    result_answer(true, "Verhalten beim Schließen wurde gespeichert."),
                                }));
  EXPECT_TRUE(answers("main").empty());

  // A tab that is gone: the answer falls back to the main web view.
  settle();
  run("/windows-app/native/system/settings/refresh/?sourceTab=tab-ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(answers("main"), std::vector<std::string>{settings_answer(autostart, false, "background")});
}

TEST_F(SystemSettings, RefreshSendsOnlyTheSettings) {
  add_child_tab();
  run("/windows-app/native/system/settings/refresh/?sourceTab=" + std::string(child_tab));
  // The list holds one script and no result after it, because a refresh changes nothing that could
  // succeed or fail.
  EXPECT_EQ(answers(child_tab), std::vector<std::string>{settings_answer(headless::autostart_entry(), true, "ask")});
}

TEST_F(SystemSettings, RefreshSendsTheNetworkProfileWhenTheProgramHasOne) {
  add_child_tab();
  // The hook evaluates a marker script in the label it is given. Its place in the answers shows
  // that it runs after the settings, and the web view it lands in shows which label was passed.
  app.publish_network_profile = [](std::string_view label) {
    (void)platform::evaluate_script(label, "profile");
  };
  run("/windows-app/native/system/settings/refresh/?sourceTab=" + std::string(child_tab));
  EXPECT_EQ(answers(child_tab),
            (std::vector<std::string>{settings_answer(headless::autostart_entry(), true, "ask"), "profile"}));
  EXPECT_TRUE(answers("main").empty());
}

TEST_F(SystemSettings, UnacceptedValuesChangeAndAnswerNothing) {
  // The values are compared exactly, including case: "yes", "TRUE" and "Quit" are refused although
  // "true" and "quit" are accepted, and a missing value counts as refused too.
  for (const char* path : {"/windows-app/native/system/settings/autostart/?enabled=yes",
                           "/windows-app/native/system/settings/autostart-background/?enabled=TRUE",
                           "/windows-app/native/system/settings/close-behavior/?value=Quit",
                           "/windows-app/native/system/settings/close-behavior/"}) {
    run(path);
  }
  // Not even the settings script is sent, unlike after a change that was tried and failed.
  EXPECT_TRUE(answers("main").empty());
  EXPECT_TRUE(errors().empty());
  // An accepted "TRUE" would read as true here as well, so it is the missing answer above that
  // shows the refusal.
  EXPECT_TRUE(read_bool_setting(app.settings, autostart_minimized_key, true));
  EXPECT_EQ(read_close_behavior(app.settings), CloseBehavior::Ask);
}

TEST_F(SystemSettings, ASettingThatCannotBeSavedIsAnsweredAsFailure) {
  // The save's temporary file cannot be created where a folder of its name stands.
  std::filesystem::create_directory(dir.path / (std::string(settings_file_name) + ".tmp"));
  run("/windows-app/native/system/settings/close-behavior/?value=quit");
  run("/windows-app/native/system/settings/autostart-background/?enabled=0");
  const auto got = answers("main");
  // Two changes with two scripts each: the settings stand at 0 and 2, the results at 1 and 3.
  ASSERT_EQ(got.size(), 4u);
  // Only the start of the message is compared, because the reason after the colon comes from the
  // failed file operation.
  EXPECT_NE(got[1].find(R"({"message":"Schließverhalten konnte nicht gespeichert werden: )"), std::string::npos);
  EXPECT_NE(got[1].find(R"("success":false})"), std::string::npos);
  EXPECT_NE(got[3].find(R"({"message":"Einstellung konnte nicht gespeichert werden: )"), std::string::npos);
  EXPECT_NE(got[3].find(R"("success":false})"), std::string::npos);
  // The failed save does not leave the new choice behind in memory: reading still gives Ask, not
  // Quit.
  EXPECT_EQ(read_close_behavior(app.settings), CloseBehavior::Ask);
  // The store's own line, then the route's.
  const auto lines_written = errors();
  // Two failures with two lines each, so the lines of the first change are at 0 and 1.
  ASSERT_EQ(lines_written.size(), 4u);
  EXPECT_TRUE(lines_written[0].starts_with("QuenToriva: Schließverhalten konnte nicht gespeichert werden: "));
  EXPECT_TRUE(lines_written[1].starts_with("QuenToriva Windows-System: Schließverhalten konnte nicht gespeichert"));
}

TEST_F(SystemSettings, AStoreThatCannotBeOpenedIsAnsweredAsFailure) {
  // An array is valid JSON but not the object the store needs, so opening it again from the same
  // folder fails.
  write_file(dir.path / settings_file_name, "[]");
  open_settings_store(app.settings, dir.path);
  run("/windows-app/native/system/settings/autostart-background/?enabled=1");
  const auto got = answers("main");
  // The settings script still comes first, although there is no usable store to read from.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], result_answer(false,
                                  "Einstellungen konnten nicht geöffnet werden: Die Einstellungsdatei enthält "
                                  "kein JSON-Objekt."));
}

TEST_F(SystemSettings, WindowResetPutsTheDefaultGeometryBack) {
  // The expected numbers follow from the monitor's size divided by its scale. At 1.25, 2560 x 1400
  // becomes 2048 x 1120; the width is capped at 1920, the height stays 1120, and x is (2048 -
  // 1920) / 2 = 64. At 1.0 the first row gives (2560 - 1920) / 2 = 320. A monitor narrower than
  // 1920 is filled, which leaves x at 0.
  const struct {
    std::optional<Monitor> monitor;
    double width, height;
    std::optional<double> x, y;  // none: centred
  } cases[] = {
      {Monitor{0, 0, 2560, 1400, 1.0}, 1920, 1400, 320, 0},
      {Monitor{0, 0, 1366, 728, 1.0}, 1366, 728, 0, 0},
      {Monitor{0, 0, 2560, 1400, 1.25}, 1920, 1120, 64, 0},
      // No monitor at all is no failure: the fallback size, centred, and no line.
      {std::nullopt, 1600, 900, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    headless::set_primary_monitor(c.monitor);
    // The window is moved, maximized and hidden before each round, because the round before has
    // left it reset and visible and would otherwise satisfy the checks.
    ASSERT_TRUE(platform::window_set_position("main", 7, 9).has_value());
    ASSERT_TRUE(platform::window_maximize("main").has_value());
    ASSERT_TRUE(platform::window_hide("main").has_value());
    settle();
    run("/windows-app/native/system/window/reset/");
    const auto window = headless::window_state("main");
    EXPECT_FALSE(window->maximized);
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->focused);
    EXPECT_DOUBLE_EQ(window->width, c.width);
    EXPECT_DOUBLE_EQ(window->height, c.height);
    // Either the window is centred by the platform or it is given coordinates, never both. Without
    // a monitor no coordinates can be foretold, so they are compared only where the row has them.
    EXPECT_EQ(window->centered, !c.x.has_value());
    if (c.x) {
      EXPECT_EQ(window->x, c.x);
      EXPECT_EQ(window->y, c.y);
    }
    EXPECT_EQ(answers("main").back(), result_answer(true, "Fensterposition und Größe wurden zurückgesetzt."));
    EXPECT_EQ(errors(), std::vector<std::string>{});
  }
}

// A monitor question that fails (not one that finds no monitor) ends the reset with its message.
TEST_F(SystemSettings, AFailedMonitorQuestionFailsTheReset) {
  const std::string message = "Der Windows-Bildschirm konnte nicht ermittelt werden: Anzeige weg";
  // A monitor is there, so the injected failure alone can end the reset.
  headless::set_primary_monitor(Monitor{0, 0, 2560, 1400, 1.0});
  // A size that no reset would give, together with the hidden window, marks the state that has to
  // survive.
  ASSERT_TRUE(platform::window_set_size("main", 700, 500).has_value());
  ASSERT_TRUE(platform::window_hide("main").has_value());
  settle();
  headless::set_failure("primary_monitor", "Anzeige weg");
  run("/windows-app/native/system/window/reset/");
  headless::clear_failure("primary_monitor");
  EXPECT_EQ(errors(), std::vector<std::string>{"QuenToriva Windows-System: " + message});
  EXPECT_EQ(answers("main").back(), result_answer(false, message));
  const auto window = headless::window_state("main");
  EXPECT_DOUBLE_EQ(window->width, 700);
  EXPECT_FALSE(window->visible);
  // The monitor is asked before anything is changed, so a failure there leaves the window without
  // even an attempt at a new size.
  EXPECT_TRUE(headless::records_of("window_set_size").empty());
}

// Each row breaks one step. With a monitor the steps are size and then position; without one they
// are size and then centring, which is why the size appears twice.
TEST_F(SystemSettings, AFailedResetStepEndsTheResetWithItsMessage) {
  const struct {
    std::optional<Monitor> monitor;
    std::string operation;
    std::string message;
  } cases[] = {
      {Monitor{0, 0, 1366, 728, 1.0}, "window_set_size", "Die Fenstergröße konnte nicht zurückgesetzt werden: X"},
      {Monitor{0, 0, 1366, 728, 1.0}, "window_set_position",
       "Die Fensterposition konnte nicht zurückgesetzt werden: X"},
      {std::nullopt, "window_set_size", "Die Fenstergröße konnte nicht zurückgesetzt werden: X"},
      {std::nullopt, "window_center", "Das Fenster konnte nicht zentriert werden: X"},
  };
  for (const auto& c : cases) {
    headless::set_primary_monitor(c.monitor);
    settle();
    headless::set_failure(c.operation, "X");
    run("/windows-app/native/system/window/reset/");
    // Cleared before the next round, or an earlier row's failure would stop the reset before it
    // reached the step under test.
    headless::clear_failure(c.operation);
    EXPECT_EQ(errors(), std::vector<std::string>{"QuenToriva Windows-System: " + c.message});
    EXPECT_EQ(answers("main").back(), result_answer(false, c.message));
    // Showing the window comes after size and position, so a reset that ended early must not have
    // tried it.
    EXPECT_TRUE(headless::records_of("window_show").empty());
  }
  ASSERT_TRUE(headless::simulate_destroy("main").has_value());
  headless::run_pending_tasks();
  // With the main window destroyed, no main web view is left to answer, so the function is called
  // directly and its error read from the return value.
  EXPECT_EQ(reset_main_window().error(), "Die QuenToriva-Hauptansicht wurde nicht gefunden.");
}

}  // namespace
}  // namespace qv::test
