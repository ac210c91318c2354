// Publication of the tab state to the page in the main web view: the global
// `window.quentorivaWindowsTabsState` and the event "quentoriva:windows-tabs-state".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tabs/tabs_state.hpp"

namespace qv {

struct App;

// What the page is told; the pending activation is not part of it.
struct TabsStateSnapshot {
  TabList tabs;
  std::string active_id;
  std::vector<std::string> loading_ids;
};

// Copies the fields one lock at a time; a poisoned lock gives its default (no tabs, "main", none loading).
TabsStateSnapshot take_tabs_state_snapshot(WindowsTabsState& state);

// {"activeId","loadingIds","maxTabs","tabs"} without white space, safe to embed in a script.
std::string tabs_state_json(const TabsStateSnapshot& snapshot);

// Sets the global and dispatches the event, each with its own copy of the JSON text.
std::string tabs_state_script(std::string_view json);

// Evaluates the current tab state in the web view "main" when it exists. Off the main thread the
// whole publication (snapshot included) is queued to the main thread, so that publications reach the
// page in the order of their snapshots. Evaluation failures are ignored.
void publish_tabs_state(App& app);

}  // namespace qv
