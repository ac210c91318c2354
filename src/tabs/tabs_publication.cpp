/*
 * Copies the tab state, turns it into JSON and evaluates a script with it in the main web view.
 * Callers on the main thread get this done before publish_tabs_state returns; from other threads
 * the same work is queued, so the copy is taken when the job runs.
 */
#include "tabs/tabs_publication.hpp"

#include "platform/event_loop.hpp"
#include "platform/webviews.hpp"
#include "shell/app.hpp"

namespace qv {
namespace {

void publish_now(WindowsTabsState& state) {
  const std::string script = tabs_state_script(tabs_state_json(take_tabs_state_snapshot(state)));
  if (!platform::webview_exists(main_window_label)) return;
  (void)platform::evaluate_script(main_window_label, script);
}

}  // namespace

TabsStateSnapshot take_tabs_state_snapshot(WindowsTabsState& state) {
  TabsStateSnapshot snapshot;
  snapshot.tabs = state.tabs.snapshot_or({});
  snapshot.active_id = state.active_id.snapshot_or(std::string(main_window_label));
  // The ids come out of a set, so the page gets them sorted and without duplicates.
  snapshot.loading_ids = state.loading_ids.read(
      [](const std::set<std::string>& ids) { return std::vector<std::string>(ids.begin(), ids.end()); },
      std::vector<std::string>{});
  return snapshot;
}

std::string tabs_state_json(const TabsStateSnapshot& snapshot) {
  Json loading = Json::array();
  for (const auto& id : snapshot.loading_ids) loading.push_back(id);
  const Json object{{"activeId", snapshot.active_id},
                    {"loadingIds", std::move(loading)},
                    {"maxTabs", static_cast<std::uint64_t>(MAX_TABS)},
                    {"tabs", tab_list_json(snapshot.tabs)}};
  return dump_json_for_script(object);
}

// The text is inserted unquoted, as a JavaScript expression, so it has to come from
// tabs_state_json.
std::string tabs_state_script(std::string_view json) {
  std::string script = "\nwindow.quentorivaWindowsTabsState = ";
  script += json;
  script += ";\ndocument.dispatchEvent(new CustomEvent('quentoriva:windows-tabs-state', {\n    detail: ";
  script += json;
  script += "\n}));\n";
  return script;
}

void publish_tabs_state(App& app) {
  if (!app.tabs) return;
  if (platform::is_main_thread()) {
    publish_now(*app.tabs);
    return;
  }
  // The job holds its own share of the state, which therefore lives until the job has run.
  std::shared_ptr<WindowsTabsState> state = app.tabs;
  (void)platform::run_on_main([state] { publish_now(*state); });
}

}  // namespace qv
