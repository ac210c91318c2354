// Headless message dialogs, start at sign-in and the jump list.
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "headless_fixture.hpp"
#include "platform/desktop_integration.hpp"
#include "platform/dialogs.hpp"
#include "platform/windows.hpp"

namespace platform = qv::platform;
namespace headless = qv::platform::headless;
using platform::AsyncFailure;
using platform::DialogAnswer;

namespace {

// A dialog's parent is a window.
struct Dialogs : qv::test::HeadlessDesktop {
  // The base set-up runs first, then the window "main" is created, which the first dialog names as
  // its parent. A failed ASSERT here makes GoogleTest skip the test body.
  void SetUp() override {
    HeadlessDesktop::SetUp();
    platform::WindowSpec window;
    window.label = "main";
    ASSERT_TRUE(platform::create_window(window, {}).has_value());
  }
};

TEST_F(Dialogs, AShownDialogIsAnsweredExactlyOnceOnAnotherThread) {
  // The callback runs on another thread. The plain variables below are read only after
  // answer_dialog has returned, and the test relies on the callback being finished by then.
  std::atomic<int> answers = 0;
  std::optional<std::string> label;
  std::thread::id answered_on;
  const auto main_thread = std::this_thread::get_id();
  ASSERT_TRUE(platform::show_message_dialog({"Titel", "Frage?", {"Neu laden", "Abbrechen"}, "main"},
                                            [&](DialogAnswer answer) {
                                              ++answers;
                                              label = answer.label;
                                              answered_on = std::this_thread::get_id();
                                            })
                  .has_value());
  ASSERT_EQ(headless::open_dialogs().size(), 1u);
  EXPECT_EQ(headless::open_dialogs()[0].buttons[1], "Abbrechen");
  // Showing the dialog returns without an answer; the callback waits for answer_dialog.
  EXPECT_EQ(answers, 0);

  // A label that is none of the dialog's buttons is refused and leaves the dialog open, so the
  // next call can still answer it.
  EXPECT_FALSE(headless::answer_dialog({DialogAnswer::Kind::button, "Gibt es nicht"}).has_value());
  ASSERT_TRUE(headless::answer_dialog({DialogAnswer::Kind::button, "Neu laden"}).has_value());
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(label, "Neu laden");
  EXPECT_NE(answered_on, main_thread);
  EXPECT_TRUE(headless::open_dialogs().empty());
  // The answered dialog is gone, so a second answer fails and the count stays at 1.
  EXPECT_FALSE(headless::answer_dialog({DialogAnswer::Kind::cancel, ""}).has_value());
  EXPECT_EQ(answers, 1);
}

TEST_F(Dialogs, ADialogThatCannotBeShownNeverAnswers) {
  // The switch takes the name of the call that is to fail and the message that its error will
  // carry.
  headless::set_failure("show_message_dialog", "kein Dialog");
  bool answered = false;
  const auto shown = platform::show_message_dialog({"Titel", "Text", {}, ""}, [&](DialogAnswer) { answered = true; });
  EXPECT_EQ(shown, (platform::Result{std::unexpect, qv::Error{qv::ErrorKind::other, "kein Dialog"}}));
  EXPECT_TRUE(headless::open_dialogs().empty());
  // A failed show leaves no dialog behind, so there is nothing to answer and the callback is never
  // run.
  EXPECT_FALSE(headless::answer_dialog({}).has_value());
  EXPECT_FALSE(answered);
  std::thread other([] { EXPECT_FALSE(platform::show_message_dialog({}, [](DialogAnswer) {}).has_value()); });
  other.join();
}

using SignIn = qv::test::HeadlessDesktop;

TEST_F(SignIn, TheClassicEntryIsKeptInMemoryAndEachCallCanFail) {
  // Comparing with false also checks for success: a result that holds an error is unequal to any
  // value.
  EXPECT_EQ(platform::autostart_entry_enabled(), false);
  ASSERT_TRUE(platform::autostart_entry_enable().has_value());
  EXPECT_TRUE(headless::autostart_entry());
  // A failed disable must leave the entry as it was. The headless getter reads the state directly,
  // past the platform call that is made to fail next.
  headless::set_failure("autostart_entry_disable", "verweigert");
  EXPECT_FALSE(platform::autostart_entry_disable().has_value());
  EXPECT_TRUE(headless::autostart_entry());
  headless::set_failure("autostart_entry_enabled", "unlesbar");
  EXPECT_FALSE(platform::autostart_entry_enabled().has_value());
}

// One row sets the conditions for both calls and names the stage at which each must fail.
struct StageCase {
  const char* failure;  // switch set, or "" for none
  // Without a state both calls fail in the wait stage, as the second row shows.
  std::optional<std::int32_t> task;
  std::optional<AsyncFailure::Stage> open, enable;  // none: succeeds
};

class StartupTaskStages : public SignIn, public ::testing::WithParamInterface<StageCase> {};

TEST_P(StartupTaskStages, FailuresComeFromTheirStage) {
  const StageCase& c = GetParam();
  headless::set_startup_task_state(c.task);
  // An empty name starts with the terminating null character, so no switch is set.
  if (*c.failure) headless::set_failure(c.failure, "Fehler");
  // Both calls run in every row, which shows that a switch for one leaves the other working. With
  // "startup_task_open_wait" the open fails in its wait stage and the enable succeeds.
  const auto opened = platform::startup_task_open("QuenToriva");
  const auto enabled = platform::startup_task_request_enable("QuenToriva");
  EXPECT_EQ(opened.has_value(), !c.open);
  // EXPECT does not stop the test, so both sides are checked before they are read; error() on a
  // success or * on an empty optional would be undefined.
  if (!opened && c.open) {
    EXPECT_EQ(opened.error().stage, *c.open);
  }
  EXPECT_EQ(enabled.has_value(), !c.enable);
  if (!enabled && c.enable) {
    EXPECT_EQ(enabled.error().stage, *c.enable);
  }
}

// The bare name of a call makes it fail at its start, the same name with "_wait" while waiting.
INSTANTIATE_TEST_SUITE_P(
    Switches, StartupTaskStages,
    ::testing::Values(StageCase{"", 0, std::nullopt, std::nullopt},
                      StageCase{"", std::nullopt, AsyncFailure::Stage::wait, AsyncFailure::Stage::wait},
                      StageCase{"startup_task_open", 0, AsyncFailure::Stage::start, std::nullopt},
                      StageCase{"startup_task_open_wait", 0, AsyncFailure::Stage::wait, std::nullopt},
                      StageCase{"startup_task_request_enable", 0, std::nullopt, AsyncFailure::Stage::start},
                      StageCase{"startup_task_request_enable_wait", 0, std::nullopt, AsyncFailure::Stage::wait}));

TEST_F(SignIn, EnablingKeepsTheUsersAndPolicysDecisionsUnlessTheTestSetsTheResult) {
  // Only state 0 changes, to 2; a request in state 1, 2 or 3 succeeds and returns that state
  // unchanged.
  for (const auto& [before, after] : std::vector<std::pair<int, int>>{{0, 2}, {1, 1}, {2, 2}, {3, 3}}) {
    headless::set_startup_task_state(before);
    EXPECT_EQ(platform::startup_task_request_enable("QuenToriva"), after) << before;
    EXPECT_EQ(headless::startup_task_state_now(), after);
  }
  headless::set_startup_task_state(1);
  // A set result overrides that rule: from state 1 the request would otherwise return 1.
  headless::set_startup_task_enable_result(2);
  EXPECT_EQ(platform::startup_task_request_enable("QuenToriva"), 2);
  ASSERT_TRUE(platform::startup_task_disable("QuenToriva").has_value());
  EXPECT_EQ(platform::startup_task_state("QuenToriva"), 0);
}

using JumpList = qv::test::HeadlessDesktop;

// The title is built from the argument, "Titel --a" for "--a", and so is never empty; a task
// without a title would be refused.
platform::JumpListTask task(std::string argument) {
  return {"/usr/bin/quentoriva", argument, "Titel " + argument, "", 0};
}

TEST_F(JumpList, OnlyACommittedBuildReplacesTheListAndATaskCanFailOnItsOwn) {
  auto build = platform::jump_list_begin("de.quentoriva.app");
  ASSERT_TRUE(build.has_value());
  // The suffix after the colon limits the failure to the task with that argument, so "--a" is
  // still added.
  headless::set_failure("jump_list_add_task:--b", "kein Link");
  EXPECT_TRUE(platform::jump_list_add_task(*build, task("--a")).has_value());
  EXPECT_FALSE(platform::jump_list_add_task(*build, task("--b")).has_value());
  // Until the commit the build only counts as open, and the list has no application id yet.
  EXPECT_EQ(headless::jump_list().open_builds, 1u);
  EXPECT_FALSE(headless::jump_list().app_id.has_value());
  ASSERT_TRUE(platform::jump_list_commit(*build).has_value());

  auto list = headless::jump_list();
  EXPECT_EQ(list.app_id, "de.quentoriva.app");
  ASSERT_EQ(list.tasks.size(), 1u);
  EXPECT_EQ(list.tasks[0].argument, "--a");
  EXPECT_EQ(list.open_builds, 0u);

  // A failed commit closes its build as well and keeps the old list. The size cannot prove that,
  // since this build also holds one task; the check for "--a" after the abort does.
  headless::set_failure("jump_list_commit", "verweigert");
  build = platform::jump_list_begin("de.quentoriva.app");
  ASSERT_TRUE(platform::jump_list_add_task(*build, task("--c")).has_value());
  EXPECT_FALSE(platform::jump_list_commit(*build).has_value());
  list = headless::jump_list();
  EXPECT_EQ(list.tasks.size(), 1u);
  EXPECT_EQ(list.open_builds, 0u);

  build = platform::jump_list_begin("de.quentoriva.app");
  // An abort ends the build without touching the committed list.
  platform::jump_list_abort(*build);
  EXPECT_TRUE(headless::jump_list().last_aborted);
  EXPECT_EQ(headless::jump_list().open_builds, 0u);
  EXPECT_EQ(headless::jump_list().tasks[0].argument, "--a");

  headless::set_failure("jump_list_begin", "kein Platz");
  EXPECT_FALSE(platform::jump_list_begin("de.quentoriva.app").has_value());
}

TEST_F(JumpList, AListWithoutApplicationIdAndATaskWithoutProgramOrTitleAreRefused) {
  EXPECT_EQ(platform::jump_list_begin("").error().kind, qv::ErrorKind::invalid_argument);
  auto build = platform::jump_list_begin("de.quentoriva.app");
  ASSERT_TRUE(build.has_value());
  // Each task lacks one required field, first the program, then the title.
  for (const platform::JumpListTask& bad : {platform::JumpListTask{"", "--a", "Titel", "", 0},
                                            platform::JumpListTask{"/usr/bin/quentoriva", "--a", "", "", 0}}) {
    EXPECT_EQ(platform::jump_list_add_task(*build, bad).error().kind, qv::ErrorKind::invalid_argument);
  }
  // A null build is reported as an invalid argument, the same kind as a bad task.
  EXPECT_EQ(platform::jump_list_add_task(nullptr, task("--a")).error().kind, qv::ErrorKind::invalid_argument);
  // The refused tasks do not spoil the build: it still commits, with an empty list.
  ASSERT_TRUE(platform::jump_list_commit(*build).has_value());
  EXPECT_TRUE(headless::jump_list().tasks.empty());
  EXPECT_EQ(headless::jump_list().open_builds, 0u);
  EXPECT_FALSE(platform::jump_list_commit(nullptr).has_value());
}

}  // namespace
