/*
 * Exercises switching autostart on and off, reading it, and the one-time default at start. Without
 * a package ID the code works on the classic autostart entry; with one it works on the packaged
 * startup task, whose numeric state decides whether a request is made and which message comes
 * back. The headless platform supplies states and failures and records each operation, so the
 * tests check the result as well as whether the system was touched. Switching returns its errors
 * to the caller, while the one-time default prints them.
 */
#include "shell/autostart.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/output.hpp"
#include "platform/desktop_integration.hpp"
#include "platform/event_loop.hpp"
#include "platform/headless/control.hpp"
#include "shell/app.hpp"
#include "shell/settings_store.hpp"
#include "support/files.hpp"

namespace qv {
namespace {

namespace headless = platform::headless;

// These texts are written out again here, so a change of wording in the code under test has to be
// repeated in this file.
constexpr const char* by_user =
    "Autostart wurde in Windows deaktiviert. Bitte aktiviere QuenToriva unter Windows → Einstellungen → Apps → "
    "Autostart.";
constexpr const char* blocked = "Autostart wird durch eine Windows-Richtlinie blockiert.";
constexpr const char* not_enabled = "Windows hat die QuenToriva-Startaufgabe nicht aktiviert.";
constexpr const char* unknown = "Der Windows-Autostart besitzt einen unbekannten Status.";
constexpr const char* enforced = "Autostart wird durch eine Windows-Richtlinie erzwungen.";

struct Autostart : ::testing::Test {
  test::TempDir dir;
  App app;
  std::vector<std::string> errors;

  void SetUp() override {
    headless::reset();
    ASSERT_TRUE(platform::init_app().has_value());
    open_settings_store(app.settings, dir.path);
    // Only lines sent to the error stream are kept, so an empty errors list says nothing about
    // ordinary output.
    set_line_sink([this](OutputStream stream, std::string_view line) {
      if (stream == OutputStream::err) errors.emplace_back(line);
    });
  }
  void TearDown() override {
    // The sink captures this, so it must be removed before the fixture is destroyed; a later line
    // would otherwise reach a dead object.
    set_line_sink({});
    headless::reset();
  }

  // A missing key reads as false, the same as a default that was not yet applied.
  bool initialized() { return read_bool_setting(app.settings, autostart_initialized_key, false); }
  // Counts recorded calls since the last clear_records or reset, so tests clear the records after
  // their own setup calls.
  std::size_t calls(std::string_view operation) { return headless::records_of(operation).size(); }
  // Folds success and error into one string, so the case tables can hold either in a single
  // column.
  std::string outcome(bool enabled) {
    auto done = set_autostart_enabled(enabled);
    return done ? "ok" : done.error();
  }
};

TEST_F(Autostart, DesktopDefaultIsSwitchedOnOnceAndAUserChoiceStays) {
  apply_default_autostart_once(app);
  EXPECT_TRUE(headless::autostart_entry());
  EXPECT_TRUE(initialized());

  // The choice is made after the key was set. The next start must find the key and leave the entry
  // off, with no attempt to enable it.
  ASSERT_TRUE(set_autostart_enabled(false).has_value());
  headless::clear_records();
  apply_default_autostart_once(app);  // the next start
  EXPECT_FALSE(headless::autostart_entry());
  EXPECT_EQ(calls("autostart_entry_enable"), 0u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(Autostart, AFailedDefaultIsPrintedLeavesTheKeyUnsetAndIsTriedAgain) {
  headless::set_failure("autostart_entry_enable", "Zugriff verweigert");
  apply_default_autostart_once(app);
  // The message is nested: the prefix for the default, then the text of the failed switch, then
  // the platform's own words.
  EXPECT_EQ(errors, std::vector<std::string>{"QuenToriva: Standard-Autostart konnte nicht aktiviert werden: Der "
                                             "klassische Windows-Autostart konnte nicht aktiviert werden: Zugriff "
                                             "verweigert"});
  EXPECT_FALSE(initialized());
  // The file is checked besides the store, since a key saved there would stop the retry at the
  // next start. value_or("") covers a file that was never written.
  EXPECT_FALSE(test::read_file(dir.path / settings_file_name).value_or("").contains("autostart_initialized"));

  headless::clear_failure("autostart_entry_enable");
  apply_default_autostart_once(app);
  EXPECT_TRUE(headless::autostart_entry());
  EXPECT_TRUE(initialized());
}

TEST_F(Autostart, DesktopEntryIsTouchedOnlyWhenARealReadDiffers) {
  // Already in the wanted state: nothing is written.
  EXPECT_EQ(outcome(false), "ok");
  EXPECT_EQ(calls("autostart_entry_disable"), 0u);
  // Goes straight to the platform to put the entry in place; clearing the records then keeps this
  // call out of the count.
  ASSERT_TRUE(platform::autostart_entry_enable().has_value());
  headless::clear_records();
  EXPECT_EQ(outcome(true), "ok");
  EXPECT_EQ(calls("autostart_entry_enable"), 0u);

  // A failed read is no state: the change is made.
  headless::set_failure("autostart_entry_enabled", "nicht lesbar");
  // The entry is already on, yet one enable call follows, because the failing read cannot confirm
  // it.
  EXPECT_EQ(outcome(true), "ok");
  EXPECT_EQ(calls("autostart_entry_enable"), 1u);
  EXPECT_EQ(outcome(false), "ok");
  EXPECT_EQ(calls("autostart_entry_disable"), 1u);
  headless::clear_failure("autostart_entry_enabled");
  EXPECT_FALSE(headless::autostart_entry());

  headless::set_failure("autostart_entry_enable", "kaputt");
  EXPECT_EQ(outcome(true), "Der klassische Windows-Autostart konnte nicht aktiviert werden: kaputt");
  headless::clear_failure("autostart_entry_enable");
  // The entry has to be on before the failing disable is tried. With the entry off, the call would
  // return "ok" without reaching the failure.
  ASSERT_TRUE(platform::autostart_entry_enable().has_value());
  headless::set_failure("autostart_entry_disable", "kaputt");
  EXPECT_EQ(outcome(false), "Der klassische Windows-Autostart konnte nicht deaktiviert werden: kaputt");
}

// A failed read gives false and stays silent, unlike the packaged read, which prints its error.
TEST_F(Autostart, DesktopReadCountsErrorsAsOffWithoutAMessage) {
  EXPECT_FALSE(read_autostart_enabled());
  ASSERT_TRUE(platform::autostart_entry_enable().has_value());
  EXPECT_TRUE(read_autostart_enabled());
  headless::set_failure("autostart_entry_enabled", "nicht lesbar");
  EXPECT_FALSE(read_autostart_enabled());
  EXPECT_TRUE(errors.empty());
}

struct PackagedAutostart : Autostart {
  void SetUp() override {
    Autostart::SetUp();
    // Must follow the base SetUp, whose reset would clear the package ID again.
    headless::set_package_app_user_model_id("QuenToriva.Desktop_8wekyb3d8bbwe!App");
  }
};

TEST_F(PackagedAutostart, SwitchingOnFollowsTheTaskState) {
  const struct {
    std::int32_t state;
    std::optional<std::int32_t> enable_result;  // what the enable request leaves
    std::string outcome;
    bool requested;
  } cases[] = {
      {2, std::nullopt, "ok", false},
      {4, std::nullopt, "ok", false},
      {0, std::nullopt, "ok", true},  // disabled becomes enabled
      {0, 4, "ok", true},
      {0, 0, not_enabled, true},
      {0, 1, by_user, true},
      {0, 3, blocked, true},
      {0, 7, not_enabled, true},
      {1, std::nullopt, by_user, false},
      {3, std::nullopt, blocked, false},
      {9, std::nullopt, unknown, false},
      {-1, std::nullopt, unknown, false},
  };
  for (const auto& c : cases) {
    headless::clear_records();
    headless::set_startup_task_state(c.state);
    headless::set_startup_task_enable_result(c.enable_result);
    EXPECT_EQ(outcome(true), c.outcome) << c.state;
    EXPECT_EQ(calls("startup_task_request_enable"), c.requested ? 1u : 0u) << c.state;
  }
  EXPECT_EQ(calls("autostart_entry_enable"), 0u);  // the classic entry is not used with a package
}

TEST_F(PackagedAutostart, SwitchingOffFollowsTheTaskState) {
  const struct {
    std::int32_t state;
    std::string outcome;
    bool disabled;
    // Only state 2 is really disabled and ends at 0. State 4 is refused with a message, and the
    // rest are left as they are and reported as "ok", even the unrecognised 9.
    std::int32_t after;
  } cases[] = {
      {2, "ok", true, 0},  {4, enforced, false, 4}, {0, "ok", false, 0},
      {1, "ok", false, 1}, {3, "ok", false, 3},     {9, "ok", false, 9},
  };
  for (const auto& c : cases) {
    headless::clear_records();
    headless::set_startup_task_state(c.state);
    EXPECT_EQ(outcome(false), c.outcome) << c.state;
    EXPECT_EQ(calls("startup_task_disable"), c.disabled ? 1u : 0u) << c.state;
    EXPECT_EQ(headless::startup_task_state_now(), c.after) << c.state;
  }
  // Back to 2, the one state in which the disable call is reached and can fail.
  headless::set_startup_task_state(2);
  headless::set_failure("startup_task_disable", "verweigert");
  EXPECT_EQ(outcome(false), "Die Windows-Startaufgabe konnte nicht deaktiviert werden: verweigert");
}

TEST_F(PackagedAutostart, EachFailingStepHasItsMessage) {
  const struct {
    std::string failure;  // failure switch, set with the text "X"
    bool enabled;
    std::string outcome;
  } cases[] = {
      {"startup_task_open", true, "Die paketierte Windows-Startaufgabe konnte nicht geöffnet werden: X"},
      {"startup_task_open_wait", false, "Die paketierte Windows-Startaufgabe konnte nicht geladen werden: X"},
      {"startup_task_state", true, "Der Status der paketierten Windows-Startaufgabe konnte nicht gelesen werden: X"},
      {"startup_task_request_enable", true, "Windows konnte die Startaufgabe nicht zur Aktivierung vorbereiten: X"},
      {"startup_task_request_enable_wait", true,
       "Windows konnte die Aktivierung der Startaufgabe nicht abschließen: X"},
  };
  // State 0 lets switching on run through to the request, so the later failures can be reached.
  // Each failure is cleared after its row; a failing open left in place would hide the steps
  // behind it.
  for (const auto& c : cases) {
    headless::set_startup_task_state(0);
    headless::set_failure(c.failure, "X");
    EXPECT_EQ(outcome(c.enabled), c.outcome) << c.failure;
    headless::clear_failure(c.failure);
  }
  headless::set_startup_task_state(std::nullopt);  // the package declares no such task
  // Only the beginning is compared, as the rest of the message comes from the platform.
  EXPECT_TRUE(outcome(true).starts_with("Die paketierte Windows-Startaufgabe konnte nicht geladen werden: "));
  EXPECT_TRUE(errors.empty());
}

TEST_F(PackagedAutostart, ReadingCountsOnlyEnabledStatesAndPrintsItsErrors) {
  const std::pair<std::int32_t, bool> states[] = {{0, false}, {1, false}, {2, true}, {3, false}, {4, true}, {5, false}};
  for (const auto& [state, on] : states) {
    headless::set_startup_task_state(state);
    EXPECT_EQ(read_autostart_enabled(), on) << state;
  }
  EXPECT_TRUE(errors.empty());
  // State 4 would read as on, so the false below can only come from the failing read.
  headless::set_startup_task_state(4);
  headless::set_failure("startup_task_state", "X");
  EXPECT_FALSE(read_autostart_enabled());
  EXPECT_EQ(errors, std::vector<std::string>{"QuenToriva Windows-Autostart: Der Status der paketierten "
                                             "Windows-Startaufgabe konnte nicht gelesen werden: X"});
}

TEST_F(PackagedAutostart, DefaultSwitchOnEnablesTheTaskOnce) {
  headless::set_startup_task_state(0);
  apply_default_autostart_once(app);
  EXPECT_EQ(headless::startup_task_state_now(), 2);
  EXPECT_TRUE(initialized());

  // Trying to switch on in this state would return the by_user message. No opened task and no
  // printed line show that the stored key ends the call before the task is looked at.
  headless::set_startup_task_state(1);  // the user switched it off in the system's settings
  headless::clear_records();
  apply_default_autostart_once(app);
  EXPECT_EQ(calls("startup_task_open"), 0u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(PackagedAutostart, AnIdOfBlanksIsNoPackage) {
  headless::set_package_app_user_model_id("  \t");
  // The task is on while the classic entry is off, which tells the two paths apart: reading false
  // means the entry was asked, and switching on then sets that entry.
  headless::set_startup_task_state(2);
  EXPECT_FALSE(read_autostart_enabled());
  EXPECT_EQ(outcome(true), "ok");
  EXPECT_TRUE(headless::autostart_entry());
}

}  // namespace
}  // namespace qv
