/*
 * Covers the window commands the page sends as addresses, the script that reports the window
 * state, and the taskbar progress read from a query. Commands and progress both start from a
 * parsed address, and an address that does not fit gives an empty optional. For progress, an
 * unusable number is replaced by a default, whereas an unknown state cancels the whole request.
 */
#include "shell/window_routes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/url.hpp"
#include "build_settings.hpp"
#include "platform/windows.hpp"

namespace qv {
namespace {

using platform::ProgressStatus;

// Goes on with an empty Url after a failed parse, because ASSERT cannot be used where a value is
// returned.
Url address(const std::string& text) {
  auto url = parse_url(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(Url{});
}

std::string service(std::string_view rest) { return "https://" + std::string(build::service_host) + std::string(rest); }

TEST(WindowBridgeAction, OnlyTheFiveExactPathsOnTheServiceHost) {
  using A = WindowBridgeAction;
  // Query and fragment do not matter, and the www form of the host counts as the service. Letter
  // case, a doubled slash, a missing final slash, plain http or another host each lead to no
  // action.
  const struct {
    std::string url;
    std::optional<A> action;
  } cases[] = {
      {service("/windows-app/native/window/minimize/"), A::Minimize},
      {service("/windows-app/native/window/toggle-maximize/?x=1"), A::ToggleMaximize},
      {service("/windows-app/native/window/close/#f"), A::Close},
      {service("/windows-app/native/window/start-dragging/"), A::StartDragging},
      {"https://www." + std::string(build::service_host) + "/windows-app/native/window/state/", A::State},
      {service("/windows-app/native/window/state"), std::nullopt},
      {service("/windows-app/native/window/State/"), std::nullopt},
      {service("/windows-app/native/window//state/"), std::nullopt},
      {service("/windows-app/native/window/"), std::nullopt},
      {"http://" + std::string(build::service_host) + "/windows-app/native/window/state/", std::nullopt},
      {"https://other.example/windows-app/native/window/state/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(window_bridge_action(address(c.url)), c.action) << c.url;
}

TEST(WindowStateAnswer, IsTheGuardedCallWithCompactJson) {
  EXPECT_EQ(window_state_apply_script(false),
            "if (typeof window.__quentorivaApplyWindowsWindowState === 'function') { "
            "window.__quentorivaApplyWindowsWindowState({\"maximized\":false}); }");
  // Only the argument is searched for here, as the text around it is already fixed by the
  // comparison above.
  EXPECT_NE(window_state_apply_script(true).find("({\"maximized\":true})"), std::string::npos);
}

TEST(TaskbarProgress, StateAndPercentageFromTheQuery) {
  // With the largest 64-bit number, multiplying by 100 before dividing would overflow in 64 bits.
  constexpr std::uint64_t max = UINT64_MAX;
  const std::string huge = std::to_string(max);
  // The value is current times 100 divided by total, rounded down and capped: 1 of 3 gives 33, and
  // 250 of 200 gives 100 instead of 125. A missing total counts as 100, but a total of 0 does not:
  // 5 of 0 gives 100, not 5. Half of the largest number, itself rounded down, stays just below 50
  // and gives 49.
  const struct {
    std::string query;
    std::optional<ProgressStatus> status;  // none: the route has no effect
    // Empty for indeterminate and none, even when the query holds a current; paused without a
    // current still has the value 0.
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"state=normal&current=1&total=3", ProgressStatus::normal, 33},
      {"state=normal&current=250&total=200", ProgressStatus::normal, 100},
      {"state=normal&current=40", ProgressStatus::normal, 40},
      {"state=normal&current=5&total=0", ProgressStatus::normal, 100},
      {"state=paused", ProgressStatus::paused, 0},
      {"state=error&current=2&total=8", ProgressStatus::error, 25},
      {"state=error&current=-2&total=8", ProgressStatus::error, 0},     // unusable current counts as 0
      {"state=normal&current=50&total=x", ProgressStatus::normal, 50},  // unusable total counts as 100
      {"state=normal&current=%2B007&total=0010", ProgressStatus::normal, 70},
      {"state=normal&current=+7", ProgressStatus::normal, 0},  // "+" is a blank in a query
      // The product is taken in 128 bits: equal huge values are 100 %, not a wrapped or saturated figure.
      {"state=normal&current=" + huge + "&total=" + huge, ProgressStatus::normal, 100},
      {"state=normal&current=" + std::to_string(max / 2) + "&total=" + huge, ProgressStatus::normal, 49},
      {"state=normal&current=" + std::to_string(max - 1) + "&total=" + huge, ProgressStatus::normal, 99},
      {"state=indeterminate&current=5&total=10", ProgressStatus::indeterminate, std::nullopt},
      {"state=none&current=5", ProgressStatus::none, std::nullopt},
      {"state=NORMAL&current=5", std::nullopt, std::nullopt},
      {"state=&current=5", std::nullopt, std::nullopt},
      {"current=5", std::nullopt, std::nullopt},
      {"state=normal%20", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto progress = read_taskbar_progress(address(service("/windows-app/native/status/progress/?" + c.query)));
    // Both sides must agree on whether there is a result before either is dereferenced.
    ASSERT_EQ(progress.has_value(), c.status.has_value()) << c.query;
    if (!progress) continue;
    EXPECT_EQ(progress->status, *c.status) << c.query;
    EXPECT_EQ(progress->value, c.value) << c.query;
  }
}

}  // namespace
}  // namespace qv
