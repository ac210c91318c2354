/*
 * Turns window and progress addresses into calls on the main window. A window route is matched by
 * its path in one table, and the same table later supplies the wording of a failure line. Toggling
 * and the state route end by asking the window for its state and evaluating a script that hands
 * the answer to the page. The progress route reads its query completely before it touches the
 * window, so an unaccepted query changes nothing. Failures of window actions go to standard error;
 * those of scripts and progress are dropped.
 */
#include "shell/window_routes.hpp"

#include <algorithm>
#include <array>

#include "base/json.hpp"
#include "base/output.hpp"
#include "base/url.hpp"
#include "config/app_config.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "shell/app.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/init_script.hpp"

namespace qv {
namespace {

struct WindowRoute {
  std::string_view path;
  WindowBridgeAction action;
  std::string_view label;  // names the request in failure lines
};

// Searched in both directions: path to action, then action to label. Both searches take the first
// match, so paths and actions must each stay unique here. The state row has no label because its
// request reports no failure.
constexpr std::array<WindowRoute, 5> window_routes{{
    {route_path::window_minimize, WindowBridgeAction::Minimize, "Minimieren"},
    {route_path::window_toggle_maximize, WindowBridgeAction::ToggleMaximize,
     "Maximieren beziehungsweise Wiederherstellen"},
    {route_path::window_close, WindowBridgeAction::Close, "Schließen"},
    {route_path::window_start_dragging, WindowBridgeAction::StartDragging, "Fenster verschieben"},
    {route_path::window_state, WindowBridgeAction::State, ""},
}};

void report_failure(std::string_view label, const platform::Result& done) {
  if (done) return;
  err_line("QuenToriva Windows-Titelleiste: " + std::string(label) + " fehlgeschlagen: " + done.error().message);
}

// A failed query gives false, so a toggle after it tries to maximise.
bool main_window_maximized() {
  const auto maximized = platform::window_is_maximized(main_window_label);
  return maximized && *maximized;
}

}  // namespace

std::optional<WindowBridgeAction> window_bridge_action(const Url& url) {
  if (!is_window_bridge_url(url)) return std::nullopt;
  for (const WindowRoute& route : window_routes) {
    if (url.path == route.path) return route.action;
  }
  return std::nullopt;
}

void handle_window_bridge_route(App&, const Url& url) {
  const auto action = window_bridge_action(url);
  if (!action) return;
  if (!platform::webview_exists(main_window_label)) {
    err_line("QuenToriva Windows-Titelleiste: Haupt-WebView nicht gefunden.");
    return;
  }
  // The action was itself taken from this table, so the search always finds a row and needs no
  // test for the end.
  const auto route = std::ranges::find(window_routes, *action, &WindowRoute::action);
  switch (*action) {
    case WindowBridgeAction::Minimize:
      report_failure(route->label, platform::window_minimize(main_window_label));
      break;
    case WindowBridgeAction::ToggleMaximize:
      report_failure(route->label, main_window_maximized() ? platform::window_unmaximize(main_window_label)
                                                           : platform::window_maximize(main_window_label));
      // Asks the window anew and does not assume the toggle worked, so a failed call still leaves
      // the page with the state the window reports.
      apply_window_state_script();
      break;
    case WindowBridgeAction::Close:
      // The window event handler gets the close request later and applies the close behaviour.
      report_failure(route->label, platform::window_request_close(main_window_label));
      break;
    case WindowBridgeAction::StartDragging:
      report_failure(route->label, platform::window_start_dragging(main_window_label));
      break;
    case WindowBridgeAction::State:
      apply_window_state_script();
      break;
  }
}

std::string window_state_apply_script(bool maximized) {
  Json state = Json::object();
  state["maximized"] = maximized;
  return guarded_page_call("__quentorivaApplyWindowsWindowState", dump_json_for_script(state));
}

void apply_window_state_script() {
  if (!platform::webview_exists(main_window_label)) return;
  (void)platform::evaluate_script(main_window_label, window_state_apply_script(main_window_maximized()));
}

std::optional<TaskbarProgress> read_taskbar_progress(const Url& url) {
  using platform::ProgressStatus;
  const auto state = query_value(url, "state");
  if (!state) return std::nullopt;
  ProgressStatus status;
  if (*state == "none") {
    status = ProgressStatus::none;
  } else if (*state == "indeterminate") {
    status = ProgressStatus::indeterminate;
  } else if (*state == "normal") {
    status = ProgressStatus::normal;
  } else if (*state == "paused") {
    status = ProgressStatus::paused;
  } else if (*state == "error") {
    status = ProgressStatus::error;
  } else {
    return std::nullopt;
  }
  if (status == ProgressStatus::none || status == ProgressStatus::indeterminate) return TaskbarProgress{status, {}};

  // At least 1, so that the division below is defined even for a total of 0.
  const std::uint64_t total = std::max<std::uint64_t>(query_u64(url, "total").value_or(100), 1);
  // Limited to the total, which keeps the result within 100: 150 of 120 counts as 120 of 120. The
  // division rounds down, so 2 of 3 gives 66.
  const std::uint64_t current = std::min(query_u64(url, "current").value_or(0), total);
  // In 128 bits the product cannot overflow, so equal huge values still give 100.
  const auto percent = static_cast<unsigned __int128>(current) * 100 / total;
  return TaskbarProgress{status, static_cast<std::uint64_t>(std::min<unsigned __int128>(percent, 100))};
}

void handle_progress_route(App&, const Url& url) {
  const auto progress = read_taskbar_progress(url);
  // An unknown state leaves the progress already showing as it is; clearing it takes the state
  // "none".
  if (!progress || !platform::webview_exists(main_window_label)) return;
  (void)platform::window_set_progress(main_window_label, progress->status, progress->value);
}

}  // namespace qv
