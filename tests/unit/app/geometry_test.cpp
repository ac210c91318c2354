/*
 * Checks small decisions of the start-up that need no window: the size and place of the main
 * window, whether it is shown, which internal paths are accepted, which route a jump argument
 * means and which windows have their state kept. Each test runs a table of inputs against one
 * function and expects a plain value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/main_window.hpp"
#include "app/setup.hpp"
#include "platform/monitors.hpp"
#include "shell/jump_list.hpp"

namespace {

using qv::platform::Monitor;

// Physical sizes are divided by the scale, the width is capped at 1920 and the window is centred
// across. For 2560x1400 at 1.25 the area is 2048x1120, so the width is 1920 and x is (2048 - 1920)
// / 2 = 64. Without a known working area 48 is kept free at each edge: 1280x800 gives 1184x704 at
// 48, 48. A scale that is not finite and positive, or a side of zero, gives 1600x900 without a
// position.
TEST(MainGeometry, FollowsThePrimaryMonitorsWorkingAreaOrKeepsAMarginWithinTheOutput) {
  struct Case {
    std::optional<Monitor> monitor;
    double width, height;
    std::optional<double> x, y;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {Monitor{0, 0, 2560, 1400, 1.25}, 1920, 1120, 64, 0},
      {Monitor{0, 0, 1366, 728, 1.0}, 1366, 728, 0, 0},
      {Monitor{0, 0, 3840, 2080, 2.0}, 1920, 1040, 0, 0},
      {Monitor{0, 40, 3840, 2120, 1.0}, 1920, 2120, 960, 40},           // panel at the top
      {Monitor{-1920, 0, 1920, 1040, 1.0}, 1920, 1040, -1920, 0},       // primary left of the origin
      {std::nullopt, 1600, 900, std::nullopt, std::nullopt},
      {Monitor{0, 0, 1920, 1080, 0.0}, 1600, 900, std::nullopt, std::nullopt},
      {Monitor{0, 0, 1920, 1080, -1.0}, 1600, 900, std::nullopt, std::nullopt},
      {Monitor{0, 0, 1920, 1080, nan}, 1600, 900, std::nullopt, std::nullopt},
      {Monitor{0, 0, 1920, 1080, inf}, 1600, 900, std::nullopt, std::nullopt},
      {Monitor{0, 0, 0, 1080, 1.0}, 1600, 900, std::nullopt, std::nullopt},
      {Monitor{0, 0, 1920, 0, 1.0}, 1600, 900, std::nullopt, std::nullopt},
      // No working area known (Wayland): a margin within the output for the panels it may have.
      {Monitor{0, 0, 1280, 800, 1.0, false}, 1184, 704, 48, 48},
      {Monitor{0, 0, 3840, 2160, 2.0, false}, 1824, 984, 48, 48},
      {Monitor{0, 0, 2560, 1440, 1.0, false}, 1920, 1344, 320, 48},
      {Monitor{1920, 0, 1920, 1080, 1.0, false}, 1824, 984, 1968, 48},  // beside another output
      {Monitor{0, 0, 160, 120, 1.0, false}, 80, 60, 40, 30},             // at most a quarter at each edge
  };
  for (const auto& c : cases) {
    const auto g = qv::default_main_geometry(c.monitor);
    // The trace names the monitor, because a failing line alone does not tell which case it was.
    SCOPED_TRACE(c.monitor ? std::to_string(c.monitor->width) + "x" + std::to_string(c.monitor->height) + "@" +
                                 std::to_string(c.monitor->scale) + (c.monitor->work_area_known ? "" : " output")
                           : "no monitor");
    EXPECT_DOUBLE_EQ(g.width, c.width);
    EXPECT_DOUBLE_EQ(g.height, c.height);
    EXPECT_EQ(g.x.has_value(), c.x.has_value());
    if (g.x && c.x) {
      EXPECT_DOUBLE_EQ(*g.x, *c.x);
    }
    if (g.y && c.y) {
      EXPECT_DOUBLE_EQ(*g.y, *c.y);
    }
  }
}

// One of the six combinations hides the window. A route wins over autostart, since it asks for a
// page to be seen.
TEST(MainWindowVisibility, HiddenOnlyForAutostartWithoutRouteWhileMinimisedIsSet) {
  struct Case {
    bool autostart, route, minimized, visible;
  };
  const Case cases[] = {
      {true, false, true, false}, {true, false, false, true}, {true, true, true, true},
      {false, false, true, true}, {false, true, true, true},  {false, false, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::main_window_visible(c.autostart, c.route, c.minimized), c.visible)
        << c.autostart << c.route << c.minimized;
  }
}

TEST(InternalPath, AcceptsOnlyRootedSingleSlashPathsUpTo2048Bytes) {
  // One slash and 2047 letters make exactly 2048 bytes, the longest accepted path.
  const std::string longest = "/" + std::string(2047, 'a');
  // The path with the NUL byte is built with an explicit length; from a plain literal it would end
  // at "/a" and be accepted.
  const struct {
    std::string path;
    bool ok;
  } cases[] = {
      {"/", true},         {"/postfach/", true}, {longest, true},          {longest + "a", false},
      {"", false},         {"postfach", false},  {"//evil.example", false}, {std::string("/a\0b", 4), false},
      {"/\\evil", true},   // refused later, when the join leaves the host
  };
  for (const auto& c : cases) EXPECT_EQ(qv::is_internal_path(c.path), c.ok) << c.path;
}

TEST(JumpArguments, FirstKindInTableOrderWinsWherePlaced) {
  using Args = std::vector<std::string>;
  // In the first case arena stands first on the command line, yet learn wins because the table is
  // searched in its own order. Values must match exactly: other case, a longer word or a trailing
  // "=1" gives no route.
  const struct {
    Args arguments;
    std::optional<std::string_view> route;
  } cases[] = {
      {{"prog", "--jump=arena", "--jump=learn"}, "/pellvorn-uebung/"},
      {{"prog", "--jump=mailbox"}, "/postfach/"},
      {{"prog", "--jump=offline", "--jump=arena"}, "/offline-lernen/"},
      {{"prog", "--autostart", "--jump=arena"}, "/quiz/"},
      {{"prog", "--jump=Mailbox"}, std::nullopt},
      {{"prog", "--jump=mailboxx"}, std::nullopt},
      {{"prog", "--jump=mailbox=1"}, std::nullopt},
      {{"prog"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::jump_argument_route(c.arguments), c.route);
}

TEST(WindowStateFilter, KeepsOnlyTheMainWindow) {
  EXPECT_TRUE(qv::window_state_filter("main"));
  // The comparison is exact, so neither another case nor a longer label that starts with "main"
  // passes.
  for (const char* label : {"Main", "main2", "tab-0123456789abcdef0123456789abcdef", "document", ""}) {
    EXPECT_FALSE(qv::window_state_filter(label)) << label;
  }
}

}  // namespace
