/*
 * Runs the app setup against headless monitors and a window state file in a temporary folder, and
 * follows the main window's geometry and maximised flag through save, restart and page load. Each
 * test names the file with persist_window_state() and sets the monitor before run_app_setup(),
 * since the setup opens the window from both. Ending the event loop with code 0 writes the file;
 * ending it with 101 leaves none. A second start within one test is made by calling TearDown() and
 * SetUp() by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/main_window.hpp"
#include "app/setup.hpp"
#include "platform/event_loop.hpp"
#include "platform/monitors.hpp"
#include "platform/window_state_file.hpp"
#include "platform/windows.hpp"
#include "shell/window_routes.hpp"
#include "unit/app/app_fixture.hpp"

namespace {

using qv::test::AppFixture;
namespace headless = qv::platform::headless;
namespace platform = qv::platform;

using WindowState = AppFixture;

TEST_F(WindowState, TheMainWindowsSizeAndPositionSurviveAnOrderlyRestart) {
  const auto file = dir.path / ".window-state.json";
  platform::persist_window_state(file, qv::window_state_filter);
  headless::set_primary_monitor(platform::Monitor{0, 0, 2560, 1400, 1.25});
  ASSERT_TRUE(qv::run_app_setup(app).has_value());
  // A second window is open at the exit so that the size check on the saved map can show that the
  // filter leaves it out.
  platform::WindowSpec other;
  other.label = "document";
  ASSERT_TRUE(platform::create_window(other, {}).has_value());

  // The exit is requested before the loop runs; run_event_loop() then ends and hands back the
  // requested code.
  platform::exit_app(0);
  EXPECT_EQ(platform::run_event_loop(), 0);
  const auto saved = platform::read_saved_windows(file);
  ASSERT_EQ(saved.size(), 1u) << "only the main window is kept";
  // Sizes are saved in logical units. At scale 1.25 the monitor is 2560 / 1.25 = 2048 wide and
  // 1400 / 1.25 = 1120 high. The window takes the full height, and its width of 1920 leaves 128
  // over, so centring puts x at 64.
  EXPECT_DOUBLE_EQ(saved.at("main").width, 1920);
  EXPECT_DOUBLE_EQ(saved.at("main").height, 1120);
  EXPECT_EQ(saved.at("main").x, 64);

  // The next start, on a smaller monitor, gets the saved geometry back fitted to its working area.
  TearDown();
  // The path in file was taken before the restart and is used again, so the new start finds what
  // the old one saved. The framework calls TearDown() once more at the end, which is why each
  // manual TearDown() needs its SetUp().
  SetUp();
  platform::persist_window_state(file, qv::window_state_filter);
  headless::set_primary_monitor(platform::Monitor{0, 0, 1366, 728, 1.0});
  ASSERT_TRUE(qv::run_app_setup(app).has_value());
  const auto window = headless::window_state("main");
  // The saved 1920 x 1120 at x 64 exceeds the monitor of 1366 x 728 both ways, so the size is cut
  // to the monitor and the position moves to its corner.
  EXPECT_DOUBLE_EQ(window->width, 1366);
  EXPECT_DOUBLE_EQ(window->height, 728);
  EXPECT_EQ(window->x, 0);
  EXPECT_EQ(window->y, 0);
}

// A rectangle saved on a larger monitor that is gone, beside the one left: the default geometry,
// not a window off the screen.
TEST_F(WindowState, ASavedRectangleOffEveryMonitorGivesTheDefaultGeometry) {
  const auto file = dir.path / ".window-state.json";
  // The values are width, height, x, y and maximised. The rectangle begins at x 1700, while the
  // monitor set below ends at 1600, so they do not overlap at all.
  ASSERT_TRUE(platform::write_saved_windows(file, {{"main", {2560, 1400, 1700, 50, true}}}));
  platform::persist_window_state(file, qv::window_state_filter);
  headless::set_primary_monitor(platform::Monitor{0, 0, 1600, 1000, 1.0});
  ASSERT_TRUE(qv::run_app_setup(app).has_value());
  const auto window = headless::window_state("main");
  EXPECT_DOUBLE_EQ(window->width, 1600);
  EXPECT_DOUBLE_EQ(window->height, 1000);
  EXPECT_EQ(window->x, 0);
  EXPECT_EQ(window->y, 0);
  // The saved maximised flag is dropped together with the rectangle; the default geometry opens as
  // a normal window.
  EXPECT_FALSE(window->maximized);
}

// A window that opens maximised is told to the page without its asking: once the main page has
// loaded, and again after each later load; a window that opens normal is told so too.
TEST_F(WindowState, EachLoadedMainPageIsToldTheWindowsStateWithoutAsking) {
  const auto file = dir.path / ".window-state.json";
  for (const bool maximized : {true, false}) {
    SCOPED_TRACE(maximized ? "saved maximised" : "saved normal");
    if (!maximized) {
      TearDown();
      SetUp();
    }
    // A rectangle from 60 to 1160 across and 40 to 740 down lies within the 1600 x 1000 monitor,
    // so it is not discarded and the saved flag takes effect.
    ASSERT_TRUE(platform::write_saved_windows(file, {{"main", {1100, 700, 60, 40, maximized}}}));
    platform::persist_window_state(file, qv::window_state_filter);
    headless::set_primary_monitor(platform::Monitor{0, 0, 1600, 1000, 1.0});
    ASSERT_TRUE(qv::run_app_setup(app).has_value());
    ASSERT_EQ(headless::window_state("main")->maximized, maximized);
    const std::string told = qv::window_state_apply_script(maximized);
    // Fetches the evaluated scripts anew at each call, so the count grows as the test goes on.
    const auto times_told = [&] { return std::ranges::count(headless::evaluations("main"), told); };
    EXPECT_EQ(times_told(), 0) << "told before the page has loaded";

    headless::run_pending_tasks();  // the first page has loaded
    EXPECT_EQ(times_told(), 1);
    // Another page in the same window: it knows nothing of what the first page was told, so the
    // count has to rise from 1 to 2.
    ASSERT_TRUE(headless::simulate_page_load("main", qv::service_base_address() + "postfach/").has_value());
    headless::run_pending_tasks();
    EXPECT_EQ(times_told(), 2);
    // The opposite state must not have been told even for a moment, for instance a default sent
    // before the real one.
    EXPECT_EQ(std::ranges::count(headless::evaluations("main"), qv::window_state_apply_script(!maximized)), 0);
  }
}

TEST_F(WindowState, AnAbnormalEndSavesNothingAndABrokenFileCountsAsNothingSaved) {
  const auto file = dir.path / ".window-state.json";
  platform::persist_window_state(file, qv::window_state_filter);
  ASSERT_TRUE(qv::run_app_setup(app).has_value());
  platform::exit_app(101);
  EXPECT_EQ(platform::run_event_loop(), 101);
  EXPECT_FALSE(std::filesystem::exists(file));

  // In order: cut short, an array as the root, a width given as text, a negative width, and the
  // key width given twice. None yields a partial entry; the result is an empty map.
  for (const char* text : {"{", "[]", R"({"main":{"width":"1","height":2}})", R"({"main":{"width":-5,"height":2}})",
                           R"({"main":{"width":5,"width":6,"height":2}})"}) {
    qv::test::write_file(file, text);
    EXPECT_TRUE(platform::read_saved_windows(file).empty()) << text;
  }
}

}  // namespace
