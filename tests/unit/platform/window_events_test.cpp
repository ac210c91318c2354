// Headless window requests and events: queued, vetoable close requests, destruction with the web
// views, user events, physical sizes from any thread.
#include <string>
#include <thread>
#include <vector>

#include "headless_fixture.hpp"
#include "platform/event_loop.hpp"
#include "platform/monitors.hpp"
#include "platform/webviews.hpp"
#include "platform/window_state_file.hpp"
#include "platform/windows.hpp"
#include "support/files.hpp"
#include "support/line_recorder.hpp"

namespace platform = qv::platform;
namespace headless = qv::platform::headless;
using platform::WindowEvent;

namespace {

// The switch has no default, so a compiler that checks for it can warn when an event is added
// without a name. The "?" covers values outside the enumeration.
const char* name(WindowEvent event) {
  switch (event) {
    case WindowEvent::close_requested: return "close_requested";
    case WindowEvent::resized: return "resized";
    case WindowEvent::moved: return "moved";
    case WindowEvent::focus_gained: return "focus_gained";
    case WindowEvent::focus_lost: return "focus_lost";
    case WindowEvent::destroyed: return "destroyed";
    case WindowEvent::maximized_changed: return "maximized_changed";
  }
  return "?";
}

struct WindowEvents : qv::test::HeadlessDesktop {
  std::vector<std::string> seen;
  // The handler returns this for every event, and it matters for close_requested: false keeps the
  // window open, true lets it close.
  bool may_close = false;

  // The order matters: the window and its child web view are made and their events are run before
  // the handler is installed, so the log starts empty and holds nothing from the setup.
  void SetUp() override {
    HeadlessDesktop::SetUp();
    open("main");
    platform::WebViewSpec child;
    child.label = "tab-1";
    platform::add_child_webview("main", std::move(child), {}, nullptr);
    headless::run_pending_tasks();
    platform::set_window_event_handler([this](std::string_view label, WindowEvent event) {
      seen.push_back(std::string(label) + " " + name(event));
      return may_close;
    });
  }

  // The web view's label is left empty and becomes that of the window, which is why
  // webview_exists("main") and webview_exists("other") have an answer in these tests.
  static void open(std::string label, double width = 800, double height = 600) {
    platform::WindowSpec window;
    window.label = label;
    window.width = width;
    window.height = height;
    ASSERT_TRUE(platform::create_window(window, platform::WebViewSpec{}).has_value());
  }
};

TEST_F(WindowEvents, ACloseRequestArrivesLaterAndTheHandlerCanKeepTheWindowOpen) {
  ASSERT_TRUE(platform::window_request_close("main").has_value());
  // The request was accepted, but the handler has not been asked yet; that happens when the queue
  // runs.
  EXPECT_TRUE(seen.empty());

  headless::run_pending_tasks();
  EXPECT_EQ(seen, (std::vector<std::string>{"main close_requested"}));
  // The handler answered false, so the window stays, and its child web view with it.
  EXPECT_TRUE(platform::window_exists("main"));
  EXPECT_TRUE(platform::webview_exists("tab-1"));
}

TEST_F(WindowEvents, AnAllowedCloseTakesTheWindowWithAllItsWebViewsAndDestroyedFollows) {
  open("other");
  may_close = true;
  ASSERT_TRUE(headless::simulate_close_request("main").has_value());  // the user's close button
  headless::run_pending_tasks();

  // One run of the queue brings both events. The second is sent after the handler has allowed the
  // close, so it still hears about the window that is gone.
  EXPECT_EQ(seen, (std::vector<std::string>{"main close_requested", "main destroyed"}));
  EXPECT_FALSE(platform::window_exists("main"));
  EXPECT_FALSE(platform::webview_exists("main"));
  EXPECT_FALSE(platform::webview_exists("tab-1"));
  EXPECT_TRUE(platform::webview_exists("other"));
  // Once destroyed, the label is unknown and a further request is an error.
  EXPECT_FALSE(platform::window_request_close("main").has_value());
}

TEST_F(WindowEvents, WithoutAHandlerACloseRequestCloses) {
  // Without a handler there is nobody to object, so the request counts as allowed.
  platform::set_window_event_handler(nullptr);
  ASSERT_TRUE(platform::window_request_close("main").has_value());
  headless::run_pending_tasks();
  EXPECT_FALSE(platform::window_exists("main"));
}

TEST_F(WindowEvents, UserAndShellChangesQueueTheirEvents) {
  ASSERT_TRUE(headless::simulate_resize("main", 1024, 700).has_value());
  ASSERT_TRUE(headless::simulate_focus("main", false).has_value());
  ASSERT_TRUE(platform::window_set_position("main", 30, 40).has_value());
  ASSERT_TRUE(platform::window_set_size("main", 900, 650).has_value());
  ASSERT_TRUE(headless::simulate_destroy("main").has_value());
  // Five changes are made and none is reported yet, while the state is already new: the child web
  // view on the next line has gone with its window.
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(platform::webview_exists("tab-1"));

  headless::run_pending_tasks();
  // The events come in the order of the calls, whether the user or the shell made the change, and
  // those queued before the window was destroyed are still delivered.
  EXPECT_EQ(seen, (std::vector<std::string>{"main resized", "main focus_lost", "main moved", "main resized",
                                            "main destroyed"}));
}

TEST_F(WindowEvents, WindowRequestsChangeTheState) {
  ASSERT_TRUE(platform::window_maximize("main").has_value());
  EXPECT_EQ(platform::window_is_maximized("main"), true);
  ASSERT_TRUE(platform::window_unmaximize("main").has_value());
  EXPECT_EQ(platform::window_is_maximized("main"), false);
  ASSERT_TRUE(platform::window_set_position("main", 5, 6).has_value());
  ASSERT_TRUE(platform::window_center("main").has_value());
  ASSERT_TRUE(platform::window_minimize("main").has_value());
  ASSERT_TRUE(platform::window_set_progress("main", platform::ProgressStatus::paused, 40).has_value());

  const auto state = headless::window_state("main");
  EXPECT_TRUE(state->centered);
  // Centring replaces the explicit position set two calls earlier, so there is no x any more.
  EXPECT_FALSE(state->x.has_value());
  EXPECT_TRUE(state->minimized);
  // Minimising takes the focus away as well.
  EXPECT_FALSE(state->focused);
  EXPECT_EQ(state->progress, platform::ProgressStatus::paused);
  EXPECT_EQ(state->progress_value, 40u);

  // The thread is joined at the end of the test, before the fixture is taken down.
  std::jthread other([] { EXPECT_FALSE(platform::window_maximize("main").has_value()); });
}

// Maximising is the window manager's: the state changes when it carries the request out, and it
// may maximise on its own; each change comes as maximized_changed, and a maximised window keeps the
// size and position it goes back to.
TEST_F(WindowEvents, MaximisedStateChangesComeAsEventsAlsoWhenTheWindowManagerIsLate) {
  // The monitor's 1600 by 1000 at scale 1.0 is the size a maximised window takes on, clearly apart
  // from its normal 800 by 600.
  headless::set_primary_monitor(platform::Monitor{0, 0, 1600, 1000, 1.0});
  // This is the position the window must come back to. Its event is run and dropped, so that it
  // does not appear among those of maximising.
  ASSERT_TRUE(platform::window_set_position("main", 40, 30).has_value());
  headless::run_pending_tasks();
  seen.clear();

  // From here requests to maximise are kept back until they are released, the way a slow window
  // manager would treat them.
  headless::hold_window_states(true);
  ASSERT_TRUE(platform::window_maximize("main").has_value());
  headless::run_pending_tasks();
  EXPECT_EQ(platform::window_is_maximized("main"), false) << "a late window manager has not maximised yet";
  EXPECT_TRUE(seen.empty());
  headless::release_window_states();
  // The release changes the state at once; its events still wait in the queue.
  EXPECT_EQ(platform::window_is_maximized("main"), true);
  headless::run_pending_tasks();
  // The change of state is reported ahead of the new size that follows from it.
  EXPECT_EQ(seen, (std::vector<std::string>{"main maximized_changed", "main resized"}));
  auto state = headless::window_state("main");
  EXPECT_DOUBLE_EQ(state->width, 1600);
  EXPECT_DOUBLE_EQ(state->height, 1000);

  // Asking for the state it is in changes nothing; the window manager restores it on its own.
  headless::hold_window_states(false);
  seen.clear();
  // The window is already maximised, so this call queues nothing, and both events below come from
  // the restore that follows.
  ASSERT_TRUE(platform::window_maximize("main").has_value());
  ASSERT_TRUE(headless::simulate_maximize("main", false).has_value());
  headless::run_pending_tasks();
  EXPECT_EQ(seen, (std::vector<std::string>{"main maximized_changed", "main resized"}));
  state = headless::window_state("main");
  EXPECT_FALSE(state->maximized);
  // The size from open() and the position set at the start are back, so maximising did not
  // overwrite them.
  EXPECT_DOUBLE_EQ(state->width, 800);
  EXPECT_DOUBLE_EQ(state->height, 600);
  EXPECT_EQ(state->x, 40);
  EXPECT_EQ(state->y, 30);
}

TEST_F(WindowEvents, AWindowClosedMaximisedIsSavedWithItsNormalSize) {
  qv::test::TempDir dir;
  const auto file = dir.path / "fenster.json";
  // The function chooses by label which windows are saved. "main" already exists from the setup
  // and is still covered.
  platform::persist_window_state(file, [](std::string_view label) { return label == "main"; });
  headless::set_primary_monitor(platform::Monitor{0, 0, 1600, 1000, 1.0});
  ASSERT_TRUE(platform::window_set_position("main", 40, 30).has_value());
  ASSERT_TRUE(headless::simulate_maximize("main", true).has_value());
  // The exit is requested before the loop starts, so the loop ends by itself and returns this
  // code. The file is read after that.
  platform::exit_app(0);
  EXPECT_EQ(platform::run_event_loop(), 0);
  const auto saved = platform::read_saved_windows(file);
  ASSERT_TRUE(saved.contains("main"));
  // The normal size is saved, not the monitor's 1600 by 1000. Together with the maximised flag
  // this lets a later start maximise the window and still restore it to its old size.
  EXPECT_DOUBLE_EQ(saved.at("main").width, 800);
  EXPECT_DOUBLE_EQ(saved.at("main").height, 600);
  EXPECT_EQ(saved.at("main").x, 40);
  EXPECT_EQ(saved.at("main").y, 30);
  EXPECT_TRUE(saved.at("main").maximized);
}

struct InnerSizeCase {
  // Left empty, no monitor is set up and the scale is 1.0.
  std::optional<double> monitor_scale;
  // Left empty, the window goes by the monitor's scale; a value here takes precedence over it.
  std::optional<double> window_scale;
  double width, height;
  std::uint32_t physical_width, physical_height;
  double scale;
};

class InnerSizes : public WindowEvents, public ::testing::WithParamInterface<InnerSizeCase> {};

TEST_P(InnerSizes, ArePhysicalPixelsOfTheWindowsScaleAndReadableFromAnyThread) {
  const InnerSizeCase& c = GetParam();
  // The monitor is set before the window is opened, since in the second case the window has no
  // other source for its scale.
  if (c.monitor_scale) headless::set_primary_monitor(platform::Monitor{0, 0, 2560, 1440, *c.monitor_scale});
  open("sized", c.width, c.height);
  if (c.window_scale) {
    ASSERT_TRUE(headless::set_window_scale("sized", c.window_scale).has_value());
  }

  // Both start out as valid zero values and not as errors, so has_value() would be true even if
  // the thread had stored nothing; the comparisons of the numbers catch that.
  std::expected<platform::PhysicalSize, qv::Error> size;
  std::expected<double, qv::Error> scale;
  std::thread loader([&] {
    size = platform::window_inner_size("sized");
    scale = platform::window_scale_factor("sized");
  });
  // Joining makes the thread's results complete before they are read here.
  loader.join();
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, c.physical_width);
  EXPECT_EQ(size->height, c.physical_height);
  EXPECT_EQ(scale, c.scale);
}

// Physical sizes are logical ones times the scale, rounded to the nearest pixel: 601 × 1.25 =
// 751.25 gives 751, and 333.3 × 1.5 = 499.95 gives 500, where cutting off would give 499. In the
// last case the window's 1.5 wins over the monitor's 1.0.
INSTANTIATE_TEST_SUITE_P(Scales, InnerSizes,
                         ::testing::Values(InnerSizeCase{std::nullopt, std::nullopt, 800, 600, 800, 600, 1.0},
                                           InnerSizeCase{1.25, std::nullopt, 800, 601, 1000, 751, 1.25},
                                           InnerSizeCase{1.0, 1.5, 333.3, 100, 500, 150, 1.5}));

TEST_F(WindowEvents, TheMaximisedStateSurvivesARestart) {
  qv::test::TempDir dir;
  const auto file = dir.path / "fenster.json";
  // "sized" is the window that is kept; the "main" window from the setup is not part of the file.
  const auto keep_main = [](std::string_view label) { return label == "sized"; };
  platform::persist_window_state(file, keep_main);
  open("sized");
  ASSERT_TRUE(platform::window_maximize("sized").has_value());
  platform::exit_app(0);
  EXPECT_EQ(platform::run_event_loop(), 0);

  // The reset stands for the restart, so the app is initialised again and the file is named again
  // before the window is opened, because the saved state is applied on creation.
  headless::reset();
  ASSERT_TRUE(platform::init_app().has_value());
  platform::persist_window_state(file, keep_main);
  open("sized");
  // Nothing maximised the window after the reset, so the state can only have come from the file.
  EXPECT_EQ(platform::window_is_maximized("sized"), true);
}

// The platform knows the product only by the name it was started with.
TEST_F(WindowEvents, AFailedSaveIsWrittenBehindTheNameTheProductWasStartedWith) {
  for (const std::string product : {"Prüfprodukt", ""}) {
    qv::test::TempDir dir;
    qv::test::write_file(dir.path / "kein-ordner", "");
    const auto file = dir.path / "kein-ordner" / "fenster.json";  // its folder is a file
    // The fixture has already initialised the app, so it is reset to be started anew with the name
    // under test.
    headless::reset();
    platform::Product named;
    named.name = product;
    ASSERT_TRUE(platform::init_app(named).has_value());
    platform::persist_window_state(file, [](std::string_view label) { return label == "sized"; });
    open("sized");
    // The recorder is in place before the loop runs, because the save and its error message come
    // while the loop ends.
    qv::test::LineRecorder lines;
    platform::exit_app(0);
    // A save that fails is reported but does not change the exit code.
    EXPECT_EQ(platform::run_event_loop(), 0);
    const auto errors = lines.errors();
    ASSERT_EQ(errors.size(), 1u) << product;
    // With a name the line begins "Prüfprodukt: Fensterzustand"; with an empty name the colon goes
    // too, so that no line starts with a bare separator.
    const std::string expected = product.empty() ? "Fensterzustand" : product + ": Fensterzustand";
    EXPECT_TRUE(errors[0].starts_with(expected)) << errors[0];
  }
}

TEST_F(WindowEvents, TheSizeOfAMissingWindowIsAnError) {
  EXPECT_FALSE(platform::window_inner_size("none").has_value());
  EXPECT_FALSE(platform::window_scale_factor("none").has_value());
}

}  // namespace
