/*
 * Drives the window bridge and progress handlers with request paths and checks what they leave
 * behind: the headless window's state, the scripts evaluated in a tab as answers, and the error
 * lines. A test brings the window into a state, calls settle() so that earlier answers no longer
 * count, then runs a route and compares the whole list, so a surplus answer fails just as a
 * missing one does. Some effects, such as the hiding after a close request, come later and can be
 * checked after headless::run_pending_tasks().
 */
#include "shell/window_routes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows.hpp"
#include "shell/settings_store.hpp"
#include "unit/app/shell_fixture.hpp"

namespace qv::test {
namespace {

using platform::ProgressStatus;

// Builds the expected answer with the same function the shell code offers for it, so these tests
// fix which state is told and to whom, not the text of the script.
std::string state_answer(bool maximized) { return window_state_apply_script(maximized); }

struct WindowRoutes : ShellFixture {
  void run(std::string_view path) { handle_window_bridge_route(app, route(path)); }
};

// The child tab is named as the source in the query, yet the window acted on is "main" and the
// child gets no script.
TEST_F(WindowRoutes, ToggleFromAChildTabActsOnTheMainWindowAndAnswersOnlyMain) {
  add_child_tab();
  run("/windows-app/native/window/toggle-maximize/?sourceTab=" + std::string(child_tab));
  EXPECT_TRUE(headless::window_state("main")->maximized);
  EXPECT_EQ(answers("main"), std::vector<std::string>{state_answer(true)});
  EXPECT_TRUE(answers(child_tab).empty());

  // Without this the list below would still hold the answer of the first toggle, and the
  // comparison with one entry would fail.
  settle();
  run("/windows-app/native/window/toggle-maximize/");
  EXPECT_FALSE(headless::window_state("main")->maximized);
  EXPECT_EQ(answers("main"), std::vector<std::string>{state_answer(false)});
  EXPECT_TRUE(errors().empty());
}

// A window manager that answers later: each route answer tells the state as it is at once, and
// the page is told the state again whenever it changes, so the last word is the window's own; a
// maximise the window manager does on its own reaches the page too.
TEST_F(WindowRoutes, ThePageIsToldEveryChangeOfTheMaximisedStateAlsoWhenTheWindowManagerIsLate) {
  headless::hold_window_states(true);
  // The window starts normal, so the passes alternate: each one toggles away from the state the
  // pass before ended in, and !maximized is the state before the toggle.
  for (const bool maximized : {true, false, true}) {
    SCOPED_TRACE(maximized);
    settle();
    run("/windows-app/native/window/toggle-maximize/");
    // Running the tasks while the states are held shows that nothing but the route's own answer
    // arrives before the window manager has acted.
    headless::run_pending_tasks();
    EXPECT_EQ(answers("main"), std::vector<std::string>{state_answer(!maximized)}) << "the route answers at once";
    // From here the held change takes effect. In the first pass the page then has two scripts in
    // order: not maximised from the route, maximised from the change.
    headless::release_window_states();
    headless::run_pending_tasks();
    EXPECT_EQ(headless::window_state("main")->maximized, maximized);
    EXPECT_EQ(answers("main"), (std::vector<std::string>{state_answer(!maximized), state_answer(maximized)}));
  }
  headless::hold_window_states(false);

  settle();
  // The last pass left the window maximised, so false is a real change. No route runs here; the
  // single answer comes from the change itself.
  ASSERT_TRUE(headless::simulate_maximize("main", false).has_value());
  headless::run_pending_tasks();
  EXPECT_EQ(answers("main"), std::vector<std::string>{state_answer(false)});
  EXPECT_TRUE(errors().empty());
}

TEST_F(WindowRoutes, StateAnswersMinimizeDragAndCloseAnswerNothing) {
  // Maximised through the platform, not by a route, so the state route has to ask the window and
  // cannot rely on a toggle it remembers.
  ASSERT_TRUE(platform::window_maximize("main").has_value());
  headless::run_pending_tasks();  // the page is told of the change on its own
  settle();
  run("/windows-app/native/window/state/");
  EXPECT_EQ(answers("main"), std::vector<std::string>{state_answer(true)});

  settle();
  run("/windows-app/native/window/minimize/");
  run("/windows-app/native/window/start-dragging/");
  EXPECT_TRUE(headless::window_state("main")->minimized);
  // Dragging leaves no mark in the window state, so the recorded platform call is the evidence
  // that the route reached it.
  EXPECT_EQ(headless::records_of("window_start_dragging").size(), 1u);
  EXPECT_TRUE(answers("main").empty());

  // The close request reaches the window event handler later, which applies the stored behaviour.
  ASSERT_TRUE(write_close_behavior(app.settings, CloseBehavior::Background).has_value());
  // The window is still minimised from the route above. Restoring it first makes the loss of
  // visibility below the work of the close request alone.
  ASSERT_TRUE(platform::window_unminimize("main").has_value());
  run("/windows-app/native/window/close/");
  // Still visible, because the route has only asked for the close; the handler acts when the
  // pending tasks run.
  EXPECT_TRUE(headless::window_state("main")->visible);
  headless::run_pending_tasks();
  // With the behaviour Background the window is hidden but goes on existing, so the two checks
  // belong together: a destroyed window would fail the second one.
  EXPECT_FALSE(headless::window_state("main")->visible);
  EXPECT_TRUE(platform::window_exists("main"));
  EXPECT_TRUE(answers("main").empty());
}

// No behaviour is stored here, so the dialog also shows what a fresh settings store leads to. The
// window has to stay visible while the question is open.
TEST_F(WindowRoutes, CloseWithTheBehaviourAskOpensTheDialog) {
  run("/windows-app/native/window/close/");
  headless::run_pending_tasks();
  EXPECT_EQ(headless::open_dialogs().size(), 1u);
  EXPECT_TRUE(headless::window_state("main")->visible);
}

TEST_F(WindowRoutes, FailedRequestsAreReportedWithTheirLabel) {
  const struct {
    std::string path;
    std::string operation;
    std::string label;
  } cases[] = {
      {"/windows-app/native/window/minimize/", "window_minimize", "Minimieren"},
      {"/windows-app/native/window/toggle-maximize/", "window_maximize", "Maximieren beziehungsweise Wiederherstellen"},
      {"/windows-app/native/window/close/", "window_request_close", "Schließen"},
      {"/windows-app/native/window/start-dragging/", "window_start_dragging", "Fenster verschieben"},
  };
  // The failure is set for one operation and cleared straight after the route, so each case sees
  // its own error alone. The toggle case names window_maximize because the window is not
  // maximised; as that call fails, the state is still false at the end. Close and drag, which
  // follow it, publish no state, so the toggle's script stays the last one evaluated.
  for (const auto& c : cases) {
    settle();
    headless::set_failure(c.operation, "abgelehnt");
    run(c.path);
    headless::clear_failure(c.operation);
    EXPECT_EQ(errors(),
              std::vector<std::string>{"QuenToriva Windows-Titelleiste: " + c.label + " fehlgeschlagen: abgelehnt"});
  }
  // A failed toggle still publishes the window state.
  EXPECT_EQ(headless::evaluations("main").back(), state_answer(false));
}

TEST_F(WindowRoutes, AFailedMaximisedQuestionCountsAsNotMaximised) {
  ASSERT_TRUE(platform::window_maximize("main").has_value());
  settle();
  // The window really is maximised, but the question about it fails. The toggle then takes the
  // state as false and so asks to maximise again; it does not restore the window.
  headless::set_failure("window_is_maximized", "unbekannt");
  run("/windows-app/native/window/toggle-maximize/");
  EXPECT_EQ(headless::records_of("window_maximize").size(), 1u);
  EXPECT_TRUE(headless::records_of("window_unmaximize").empty());
  // The answer is false too, although the window is maximised, and the failed question writes no
  // error line.
  EXPECT_EQ(answers("main"), std::vector<std::string>{state_answer(false)});
  EXPECT_TRUE(errors().empty());
}

TEST_F(WindowRoutes, WithoutTheMainWebViewOnlyTheLineIsWritten) {
  ASSERT_TRUE(headless::simulate_destroy("main").has_value());
  // The destruction has follow-up work in the queue; it is run first so that the routes meet the
  // settled state without a main window.
  headless::run_pending_tasks();
  // One route that answers and one that acts: both stop at the missing web view with the same
  // line, and the minimise call is not made.
  for (const char* path : {"/windows-app/native/window/state/", "/windows-app/native/window/minimize/"}) {
    settle();
    run(path);
    EXPECT_EQ(errors(), std::vector<std::string>{"QuenToriva Windows-Titelleiste: Haupt-WebView nicht gefunden."});
    EXPECT_TRUE(headless::records_of("window_minimize").empty());
  }
  handle_progress_route(app, route("/windows-app/native/status/progress/?state=normal&current=1"));
  EXPECT_TRUE(headless::records_of("window_set_progress").empty());
}

TEST_F(WindowRoutes, ProgressIsSetOnTheMainWindowOrLeftAlone) {
  // The value is a whole percentage: 1 of 3 is 33.3 and is stored as 33.
  handle_progress_route(app, route("/windows-app/native/status/progress/?state=normal&current=1&total=3"));
  auto window = headless::window_state("main");
  EXPECT_EQ(window->progress, ProgressStatus::normal);
  EXPECT_EQ(window->progress_value, 33u);

  // State names are matched by exact case. Had NORMAL been accepted, 2 of 3 would have moved the
  // value to 66 or 67; it stays at 33.
  handle_progress_route(app, route("/windows-app/native/status/progress/?state=NORMAL&current=2&total=3"));
  EXPECT_EQ(headless::window_state("main")->progress_value, 33u);

  // An indeterminate bar has no value: the given current is ignored and the earlier 33 is removed,
  // not kept.
  handle_progress_route(app, route("/windows-app/native/status/progress/?state=indeterminate&current=2"));
  window = headless::window_state("main");
  EXPECT_EQ(window->progress, ProgressStatus::indeterminate);
  EXPECT_FALSE(window->progress_value.has_value());

  // A refused progress call stays silent, unlike the title bar routes, which report their
  // failures; neither an error line nor a script results.
  headless::set_failure("window_set_progress", "X");
  handle_progress_route(app, route("/windows-app/native/status/progress/?state=none"));
  EXPECT_TRUE(errors().empty());
  EXPECT_TRUE(answers("main").empty());
}

}  // namespace
}  // namespace qv::test
