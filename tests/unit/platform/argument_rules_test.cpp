// The argument limits and the any-thread queries every backend shares, on the headless desktop.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "headless_fixture.hpp"
#include "platform/front/contract.hpp"
#include "platform/monitors.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"

namespace platform = qv::platform;
namespace headless = qv::platform::headless;

namespace {

// Calls the platform functions with refused and accepted arguments, then compares the error text
// and the state that the headless driver reports. The fixture gives its tests one 800 x 600 window
// "main" with a child web view "tab-1"; the child is made by a queued task, so the queue has to
// run before anything looks at it. The FrontChecks tests need no desktop: they pass plain
// structures to the front functions and compare the geometry that comes back. The German messages
// are compared literally, so rewording one means changing it here too.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

platform::WebViewSpec labelled(std::string label) {
  platform::WebViewSpec webview;
  webview.label = std::move(label);
  return webview;
}

// The child's bounds, 640 x 432 at (0, 48), are the baseline that the refusal tests compare with;
// change them here and the expectations there change too.
struct ArgumentRules : qv::test::HeadlessDesktop {
  void SetUp() override {
    HeadlessDesktop::SetUp();
    platform::WindowSpec window;
    window.label = "main";
    window.width = 800;
    window.height = 600;
    ASSERT_TRUE(platform::create_window(window, platform::WebViewSpec{}).has_value());
    // No handler is passed, so a failed creation would go unreported here; the existence check
    // after the queue has run catches it.
    platform::add_child_webview("main", labelled("tab-1"), {0, 48, 640, 432}, nullptr);
    headless::run_pending_tasks();
    ASSERT_TRUE(platform::webview_exists("tab-1"));
  }
};

// The bounds are read once after four refusals, so a refused call that stored even one of its two
// values would show up.
TEST_F(ArgumentRules, AChildWebViewRefusesNonFiniteNegativeOrZeroBoundsAndKeepsItsOwn) {
  // NaN needs a check of its own: a comparison such as nan <= 0 is false, so a plain test for
  // positive sizes would let it pass.
  EXPECT_EQ(platform::webview_set_size("tab-1", -5, nan).error().message, "Ungültige Größe der Webansicht.");
  EXPECT_FALSE(platform::webview_set_size("tab-1", 10, inf).has_value());
  EXPECT_EQ(platform::webview_set_position("tab-1", inf, 0).error().message, "Ungültige Position der Webansicht.");
  EXPECT_FALSE(platform::webview_set_position("tab-1", 0, nan).has_value());
  const auto bounds = headless::webview_state("tab-1")->bounds;
  EXPECT_EQ(bounds.x, 0);
  EXPECT_EQ(bounds.y, 48);
  EXPECT_EQ(bounds.width, 640);
  EXPECT_EQ(bounds.height, 432);
  // A child is hidden with webview_hide; a zero size is refused like any other size without area.
  EXPECT_FALSE(platform::webview_set_size("tab-1", 0, 0).has_value());
  EXPECT_FALSE(platform::webview_set_size("tab-1", 640, 0).has_value());
  // Only non-finite positions are refused. A negative one is accepted, which lets a child lie
  // partly outside its window.
  EXPECT_TRUE(platform::webview_set_position("tab-1", -10, -20).has_value());
}

// Both the label and the sizes are wrong in these calls, so the message shows which check comes
// first.
TEST_F(ArgumentRules, AnUnknownLabelIsNamedBeforeABadArgument) {
  EXPECT_EQ(platform::webview_set_size("nobody", -1, -1).error().message, platform::no_webview("nobody"));
  EXPECT_EQ(platform::window_set_size("nobody", 0, 0).error().message, platform::no_window("nobody"));
}

TEST_F(ArgumentRules, AChildWebViewWithBadBoundsIsNotMade) {
  // Empty until the handler runs, which tells a handler that was not called from one that was
  // called with an error.
  std::optional<platform::Result> outcome;
  platform::add_child_webview("main", labelled("tab-2"), {0, 0, -1, 100},
                              [&](platform::Result added) { outcome = added; });
  headless::run_pending_tasks();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->error().message, "Die Maße der Webansicht sind ungültig.");
  EXPECT_FALSE(platform::webview_exists("tab-2"));
}

TEST_F(ArgumentRules, AWindowRefusesAnEmptyOrNonFiniteSizeAndANonFinitePosition) {
  EXPECT_EQ(platform::window_set_size("main", 0, 0).error().message, "Ungültige Fenstergröße.");
  EXPECT_FALSE(platform::window_set_size("main", 100, -1).has_value());
  EXPECT_FALSE(platform::window_set_size("main", nan, 100).has_value());
  EXPECT_EQ(platform::window_set_position("main", inf, 0).error().message, "Ungültige Fensterposition.");
  // Read before the accepted 1 x 1 call below, so these are still the fixture's 800 x 600.
  const auto main = headless::window_state("main");
  EXPECT_EQ(main->width, 800);
  EXPECT_EQ(main->height, 600);
  EXPECT_TRUE(platform::window_set_size("main", 1, 1).has_value());
}

TEST_F(ArgumentRules, AnIconLargerThanTheToolkitTakesIsRefused) {
  // The buffer holds exactly 5000 * 1 * 4 = 20000 bytes, matching the stated dimensions at four
  // bytes a pixel, so only the side length can be the reason for the refusal.
  const std::vector<std::uint8_t> wide(5000 * 1 * 4, 0x7f);
  EXPECT_EQ(platform::window_set_icon("main", {wide, 5000, 1}).error().message, "Das Fenstersymbol hat ungültige Maße.");
  EXPECT_FALSE(headless::window_state("main")->icon.has_value());
  // The limit is inclusive: a side of exactly max_icon_side is accepted. Widening to size_t first
  // keeps the product out of the constant's own type.
  const std::vector<std::uint8_t> largest(std::size_t{platform::front::max_icon_side} * 4, 0x7f);
  EXPECT_TRUE(platform::window_set_icon("main", {largest, platform::front::max_icon_side, 1}).has_value());
}

TEST_F(ArgumentRules, QueriesFromAnotherThreadAnswerAsOnTheMainThread) {
  struct Answers {
    // The defaults are the opposite of the expected answers, so a query that left its field unset
    // would fail the checks on `here`.
    bool webview = false, window = false, child_is_window = true, unknown = true;
    std::vector<std::string> labels;
    std::optional<platform::PhysicalSize> size;
    std::optional<double> scale;
  };
  const auto ask = [] {
    Answers a;
    a.webview = platform::webview_exists("main");
    a.window = platform::window_exists("main");
    a.child_is_window = platform::window_exists("tab-1");
    a.unknown = platform::webview_exists("nobody");
    a.labels = platform::webview_labels();
    // Sorted so that the comparison does not depend on the order in which the labels are returned.
    std::sort(a.labels.begin(), a.labels.end());
    if (auto size = platform::window_inner_size("main")) a.size = *size;
    if (auto scale = platform::window_scale_factor("main")) a.scale = *scale;
    return a;
  };
  const Answers here = ask();
  Answers there;
  std::thread other([&] { there = ask(); });
  // The join orders the thread's write to `there` before the reads below; without it they would be
  // a data race.
  other.join();
  EXPECT_TRUE(here.webview);
  EXPECT_TRUE(here.window);
  EXPECT_FALSE(here.child_is_window);
  EXPECT_FALSE(here.unknown);
  EXPECT_EQ(here.labels, (std::vector<std::string>{"main", "tab-1"}));
  EXPECT_EQ(there.webview, here.webview);
  EXPECT_EQ(there.window, here.window);
  EXPECT_EQ(there.child_is_window, here.child_is_window);
  EXPECT_EQ(there.unknown, here.unknown);
  EXPECT_EQ(there.labels, here.labels);
  // Both sizes are dereferenced next, so they must be present. The scales are compared as
  // optionals and need no such guard.
  ASSERT_TRUE(here.size && there.size);
  EXPECT_EQ(there.size->width, here.size->width);
  EXPECT_EQ(there.size->height, here.size->height);
  EXPECT_EQ(there.scale, here.scale);
}

// Each refused monitor differs from the accepted one in a single field, so the failing line names
// the rule that broke.
TEST(FrontChecks, MonitorsWithoutAreaOrScaleAreUnusable) {
  EXPECT_TRUE(platform::usable({0, 0, 1920, 1080, 1.0}));
  EXPECT_FALSE(platform::usable({0, 0, 0, 1080, 1.0}));
  EXPECT_FALSE(platform::usable({0, 0, 1920, 1080, 0.0}));
  EXPECT_FALSE(platform::usable({0, 0, 1920, 1080, nan}));
}

TEST(FrontChecks, ACentredWindowIgnoresItsPositionUntilASavedOneIsRestored) {
  platform::WindowSpec spec;
  spec.label = "main";
  spec.x = 10;
  spec.y = 20;
  spec.centered = true;
  spec.width = 3000;
  spec.prevent_overflow = true;
  // The monitor is 2000 physical pixels wide at scale 2.0, so 1000 logical ones; with
  // prevent_overflow the requested width of 3000 is cut to that. The position (10, 20) is dropped
  // because the window is centred.
  const auto place = platform::front::place_window(spec, platform::Monitor{0, 0, 2000, 1000, 2.0}, {});
  EXPECT_FALSE(place.x.has_value());
  EXPECT_TRUE(place.centered);
  EXPECT_EQ(place.width, 1000);
}

}  // namespace

namespace {

// A saved rectangle against the monitors of the next start.
TEST(FrontChecks, ASavedRectangleIsFittedToTheMonitorItMeetsOrDropped) {
  using platform::Monitor;
  using platform::SavedWindow;
  const Monitor small{0, 0, 1600, 1000, 1.0};
  // In logical units this area overlaps the first monitor's. The window 1000 x 2000 at (700, 0)
  // covers 900 x 1000 = 900000 of `small` but 900 x 1080 = 972000 of this one, so it is fitted
  // here: height cut to 1080, x moved from 700 to 800.
  const Monitor right{1600, 0, 3840, 2160, 2.0};  // logical 1920 x 1080 at 800
  // A scale of zero makes the monitor unusable, so a list with only this one counts like an empty
  // list and the rectangle comes back unchanged.
  const Monitor broken{0, 0, 1600, 1000, 0.0};
  // The last field, false, says that no working area is known, so a margin of 48 is kept at each
  // edge: 1280 - 96 = 1184 wide and 800 - 96 = 704 high at most.
  const Monitor output{0, 0, 1280, 800, 1.0, false};            // weston's headless output
  // 2560 x 1600 at scale 2.0 is 1280 x 800 logical, so the limits are those of `output`.
  const Monitor scaled_output{0, 0, 2560, 1600, 2.0, false};
  // A quarter of the side is smaller than 48 here, so the margins are 160 / 4 = 40 and 120 / 4 =
  // 30, which leaves 80 x 60.
  const Monitor tiny_output{0, 0, 160, 120, 1.0, false};
  // A rectangle that meets a monitor is first clamped in size and then moved in: 800 x 600 at
  // (1500, 900) on 1600 x 1000 ends at (1600 - 800, 1000 - 600) = (800, 400). One that meets no
  // usable monitor is dropped, and one without a position is only clamped in size.
  const struct {
    const char* name;
    SavedWindow saved;
    std::vector<Monitor> monitors;
    std::optional<SavedWindow> fitted;  // none: dropped
  } cases[] = {
      {"inside stays as saved", {800, 600, 100, 50, false}, {small}, SavedWindow{800, 600, 100, 50, false}},
      {"off to the right of every monitor", {2560, 1400, 1700, 50, true}, {small}, std::nullopt},
      {"above every monitor", {800, 600, 100, -700, false}, {small}, std::nullopt},
      {"larger than the area: clamped and moved in", {2560, 1400, 0, 0, true}, {small},
       SavedWindow{1600, 1000, 0, 0, true}},
      {"hanging over the edge: moved in", {800, 600, 1500, 900, false}, {small}, SavedWindow{800, 600, 800, 400, false}},
      {"on the second monitor, in its logical area", {1000, 700, 1500, 100, false}, {small, right},
       SavedWindow{1000, 700, 1500, 100, false}},
      {"mostly on the second monitor: fitted there", {1000, 2000, 700, 0, false}, {small, right},
       SavedWindow{1000, 1080, 800, 0, false}},
      {"no position: the size fitted to the primary", {3000, 600, std::nullopt, std::nullopt, false}, {small},
       SavedWindow{1600, 600, std::nullopt, std::nullopt, false}},
      {"no monitor known: as saved", {2560, 1400, 1700, 50, true}, {}, SavedWindow{2560, 1400, 1700, 50, true}},
      {"only unusable monitors: as saved", {2560, 1400, 1700, 50, true}, {broken},
       SavedWindow{2560, 1400, 1700, 50, true}},
      // No working area told (Wayland): inside the default geometry's margins of the output.
      {"larger than an output without area: inside its margins", {3000, 2000, 0, 0, false}, {output},
       SavedWindow{1184, 704, 48, 48, false}},
      {"no position, output without area", {3000, 2000, std::nullopt, std::nullopt, true}, {output},
       SavedWindow{1184, 704, std::nullopt, std::nullopt, true}},
      {"at the output's corner: moved inside the margin", {800, 600, 0, 0, false}, {output},
       SavedWindow{800, 600, 48, 48, false}},
      {"inside the margins stays as saved", {800, 600, 100, 60, false}, {output}, SavedWindow{800, 600, 100, 60, false}},
      {"scaled output without area", {3000, 2000, 10, 10, false}, {scaled_output},
       SavedWindow{1184, 704, 48, 48, false}},
      {"a small output keeps at most a quarter at each edge", {3000, 2000, 0, 0, false}, {tiny_output},
       SavedWindow{80, 60, 40, 30, false}},
      {"beside an output with an area: only the output without one has margins", {1000, 700, 1700, 0, false},
       {small, Monitor{1600, 0, 1280, 800, 1.0, false}}, SavedWindow{1000, 700, 1700, 48, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fitted = platform::front::fit_to_monitors(c.saved, c.monitors);
    ASSERT_EQ(fitted.has_value(), c.fitted.has_value());
    // A dropped rectangle has nothing more to compare; the assertion above has already made sure
    // that a drop was expected.
    if (!fitted) continue;
    EXPECT_DOUBLE_EQ(fitted->width, c.fitted->width);
    EXPECT_DOUBLE_EQ(fitted->height, c.fitted->height);
    // Compared as optionals, so a rectangle saved without a position has to come back without one.
    EXPECT_EQ(fitted->x, c.fitted->x);
    EXPECT_EQ(fitted->y, c.fitted->y);
    EXPECT_EQ(fitted->maximized, c.fitted->maximized);
  }
}

}  // namespace
