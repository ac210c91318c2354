/*
 * Builds the taskbar jump list on the headless platform and compares what was recorded there with
 * the expected entries and error lines. The fixture clears the headless state, starts the platform
 * and gathers the lines for standard error. A test may then plant a failure under the name of a
 * platform call before it runs the builder. One failed entry costs only that entry, while a failed
 * begin ends the build before an entry is tried.
 */
#include "shell/jump_list.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/output.hpp"
#include "base/tasks.hpp"
#include "build_settings.hpp"
#include "platform/event_loop.hpp"
#include "platform/headless/control.hpp"
#include "platform/os_facts.hpp"
#include "support/wait.hpp"

namespace qv {
namespace {

namespace headless = platform::headless;

struct JumpList : ::testing::Test {
  std::vector<std::string> errors;
  // The blank and the dollar sign would show up a path that was quoted, split or expanded on its
  // way into a task.
  const std::filesystem::path program = "/opt/Quen Toriva/$bin/quentoriva-windows";

  void SetUp() override {
    headless::reset();
    ASSERT_TRUE(platform::init_app().has_value());
    set_line_sink([this](OutputStream stream, std::string_view line) {
      if (stream == OutputStream::err) errors.emplace_back(line);
    });
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture, so it is taken away before the fixture and its
    // errors are destroyed.
    set_line_sink({});
    headless::reset();
  }
};

TEST_F(JumpList, FourTasksStartTheProgramWithTheirArgument) {
  create_jump_list(program);
  const auto list = headless::jump_list();
  EXPECT_EQ(list.app_id, std::string(build::app_identifier));
  ASSERT_EQ(list.tasks.size(), 4u);
  const struct {
    const char* argument;
    const char* title;
    const char* description;
  } expected[] = {
      {"--jump=learn", "Lernen fortsetzen", "QuenToriva-Lernbereich öffnen"},
      {"--jump=offline", "Offline-Lernen", "QuenToriva Offline-Lernen öffnen"},
      {"--jump=mailbox", "Postfach", "QuenToriva-Postfach öffnen"},
      {"--jump=arena", "Arena", "QuenToriva-Arena öffnen"},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list.tasks[i].program, program);
    EXPECT_EQ(list.tasks[i].argument, expected[i].argument);
    EXPECT_EQ(list.tasks[i].title, expected[i].title);
    EXPECT_EQ(list.tasks[i].description, expected[i].description);
    EXPECT_EQ(list.tasks[i].icon_index, 0);
  }
  // Zero here means that the build that was begun has also been ended; the failure tests below
  // expect the same after failed tasks and a failed commit.
  EXPECT_EQ(list.open_builds, 0u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(JumpList, AFailingTaskIsReportedAndTheRestIsCommitted) {
  // The argument after the colon limits the failure to one task; without it, as in the next test,
  // all four fail. The second string returns as the end of the reported line.
  headless::set_failure("jump_list_add_task:--jump=offline", "Verknüpfung fehlgeschlagen");
  create_jump_list(program);
  const auto list = headless::jump_list();
  ASSERT_EQ(list.tasks.size(), 3u);
  // With the offline task left out, the mailbox moves up from index 2 to 1, so the order of the
  // others is kept.
  EXPECT_EQ(list.tasks[1].argument, "--jump=mailbox");
  EXPECT_EQ(errors, std::vector<std::string>{
                        "QuenToriva: Jump-List-Eintrag konnte nicht erstellt werden: Verknüpfung fehlgeschlagen"});
}

TEST_F(JumpList, AllTasksFailingStillCommitsTheEmptyList) {
  headless::set_failure("jump_list_add_task", "X");
  create_jump_list(program);
  EXPECT_EQ(errors.size(), 4u);
  const auto list = headless::jump_list();
  EXPECT_EQ(list.app_id, std::string(build::app_identifier));
  EXPECT_TRUE(list.tasks.empty());
  EXPECT_EQ(list.open_builds, 0u);
}

TEST_F(JumpList, AListThatCannotBeBegunIsGivenUpWithALine) {
  headless::set_failure("jump_list_begin", "kein Eintrag");
  create_jump_list(program);
  // The app id stays unset when begin fails, which tells this case from a list committed without
  // tasks.
  EXPECT_FALSE(headless::jump_list().app_id.has_value());
  EXPECT_TRUE(headless::records_of("jump_list_add_task").empty());
  EXPECT_EQ(errors, std::vector<std::string>{"QuenToriva: Jump List konnte nicht begonnen werden: kein Eintrag"});
}

TEST_F(JumpList, AFailedCommitIsReported) {
  headless::set_failure("jump_list_commit", "Datei schreibgeschützt");
  create_jump_list(program);
  EXPECT_EQ(headless::jump_list().open_builds, 0u);
  EXPECT_EQ(errors, std::vector<std::string>{"QuenToriva: Jump List konnte nicht gespeichert werden: Datei schreibgeschützt"});
}

TEST_F(JumpList, IsBuiltOnAThreadOfItsOwnForTheRunningProgram) {
  TaskGroup tasks;
  ASSERT_TRUE(start_jump_list_thread(tasks).has_value());
  // The work runs on another thread, so its result has to be awaited. The four tasks are asserted
  // straight afterwards, so the test relies on the app id becoming visible together with the
  // finished list.
  ASSERT_TRUE(test::eventually("the jump list", [] { return headless::jump_list().app_id.has_value(); }));
  const auto list = headless::jump_list();
  ASSERT_EQ(list.tasks.size(), 4u);
  EXPECT_EQ(list.tasks[0].program, platform::current_executable_path());
  EXPECT_NE(headless::records_of("jump_list_begin").at(0).label, "");
}

}  // namespace
}  // namespace qv
