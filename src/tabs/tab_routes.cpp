/*
 * Turns bridge calls from the pages into changes of the tab list and into actions on web views. A
 * handler that needs query values checks them first and returns silently when one is missing or
 * unsuitable. Opening, closing and re-addressing a sleeping tab edit the list under its lock and
 * let go of it before saving, publishing or touching a web view. Waking a tab is left to
 * activate_tab and ensure_tab_webview, so a list entry can exist without a web view.
 */
#include "tabs/tab_routes.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/output.hpp"
#include "base/url.hpp"
#include "platform/webviews.hpp"
#include "shell/app.hpp"
#include "shell/bridge_addresses.hpp"
#include "tabs/tab_activation.hpp"
#include "tabs/tabs_publication.hpp"
#include "tabs/tabs_session.hpp"
#include "tabs/tabs_state.hpp"

namespace qv {

std::string tabs_limit_event_script() {
  return "document.dispatchEvent(new CustomEvent('quentoriva:windows-tabs-limit', { detail: { maxTabs: " +
         std::to_string(MAX_TABS) + " } }));";
}

// Adds a list entry only: no web view is made here and the active tab stays as it was.
void handle_tabs_open(App& app, const RouteCall& call) {
  if (!app.tabs) return;
  const auto value = query_value(call.url, "url");
  // A value of exactly 4096 bytes still passes, one of 4097 is dropped before it is parsed.
  if (!value || value->size() > TAB_OPEN_URL_MAX_BYTES || value->find('\0') != std::string::npos) return;
  const auto url = parse_url(*value);
  if (!url || !is_internal_page_url(*url)) return;
  const auto title_value = query_value(call.url, "title");
  // A missing title and one that normalises to nothing both end as the main tab's title, so the
  // entry never has an empty one.
  std::string title = title_value ? normalize_tab_title(*title_value) : std::string(main_tab_title);
  auto id = new_tab_id();
  if (!id) return;

  // Carried out of the locked block, because the saving and publishing below take the list's lock
  // again. With 49 entries the new one becomes the 50th; with 50 nothing is added and the main
  // page gets the limit event instead.
  bool full = false;
  {
    auto tabs = app.tabs->tabs.lock();
    if (!tabs) return;
    TabList& list = **tabs;
    full = list.size() >= MAX_TABS;
    if (!full) list.push_back({std::move(*id), std::move(title), url->href(), false});
  }
  if (full) {
    // Always in the main web view, whichever tab asked.
    if (platform::webview_exists(main_window_label)) (void)platform::evaluate_script(main_window_label, tabs_limit_event_script());
    return;
  }
  save_and_publish_tabs(app);
}

void handle_tabs_activate(App& app, const RouteCall& call) {
  const auto tab = query_value(call.url, "tab");
  if (!tab) return;
  (void)activate_tab(app, *tab);
}

// Removes a child tab, clears what else refers to its id, closes its web view and, if it was the
// active tab, hands over to its left neighbour. The main tab is refused by the label check.
void handle_tabs_close(App& app, const RouteCall& call) {
  if (!app.tabs) return;
  const auto tab = query_value(call.url, "tab");
  if (!tab || !is_child_tab_label(*tab)) return;
  WindowsTabsState& state = *app.tabs;
  // Read before the state changes below. An unreadable active id counts as the main label, which
  // no child label equals, so no successor is activated then.
  const bool was_active = state.active_id.snapshot_or(std::string(main_window_label)) == *tab;

  std::string successor(main_window_label);
  {
    auto tabs = state.tabs.lock();
    if (!tabs) return;
    TabList& list = **tabs;
    const auto found = std::ranges::find(list, *tab, &WindowsTabEntry::id);
    if (found == list.end()) return;
    // The id is copied before the erase, which invalidates the iterator. With main, A, B in the
    // list, closing B picks A and closing A picks main.
    if (found != list.begin()) successor = std::prev(found)->id;
    list.erase(found);
  }
  // A leftover pending id would be saved as the session's active tab, since current_tabs_session
  // prefers it to the active id.
  state.pending_activation_id.change([&](std::optional<std::string>& pending) {
    if (pending && *pending == *tab) pending.reset();
  });
  state.loading_ids.change([&](std::set<std::string>& ids) { ids.erase(*tab); });
  if (platform::webview_exists(*tab)) close_tab_webview(*tab);

  if (was_active) {
    // A sleeping successor only becomes active once its web view is ready; until then the main tab
    // is, so that the removed tab is never published or saved as the active one. The activation
    // saves and publishes; when it is refused, the removal still has to be.
    state.active_id.change([](std::string& active) { active = main_window_label; });
    if (activate_tab(app, successor)) return;
  }
  save_and_publish_tabs(app);
}

void handle_tabs_state(App& app, const RouteCall&) { publish_tabs_state(app); }

// Three cases: the main web view, a child with a web view, and a sleeping child. The first two
// only navigate and leave the stored address alone; the last one stores it, because there is no
// web view to send it to.
void handle_tabs_navigate(App& app, const RouteCall& call) {
  const auto tab = query_value(call.url, "tab");
  const auto value = query_value(call.url, "url");
  if (!tab || !value) return;
  const auto url = parse_url(*value);
  if (!url || !is_tab_label(*tab) || !is_internal_page_url(*url)) return;

  if (*tab == main_window_label) {
    if (!platform::webview_exists(main_window_label)) return;
    report_failure(std::string(tabs_line_prefix) + "Haupttab-Navigation fehlgeschlagen: ",
                   platform::navigate(main_window_label, *url));
    return;
  }
  if (platform::webview_exists(*tab)) {
    report_failure(std::string(tabs_line_prefix) + "Navigation fehlgeschlagen: ", platform::navigate(*tab, *url));
    return;
  }
  if (!app.tabs) return;
  // Sleeping: the new address is stored and the web view made, hidden unless it is pending.
  app.tabs->tabs.change([&](TabList& list) {
    const auto found = std::ranges::find(list, *tab, &WindowsTabEntry::id);
    // An id that is not in the list changes nothing here.
    if (found != list.end()) found->url = url->href();
  });
  save_tabs_session(app);
  (void)ensure_tab_webview(app, *tab);
}

// The query only chooses between two constant scripts; its text never becomes part of what is
// evaluated, and any other direction is ignored.
void handle_tabs_history(App&, const RouteCall& call) {
  const auto tab = query_value(call.url, "tab");
  const auto direction = query_value(call.url, "direction");
  if (!tab || !direction || !is_tab_label(*tab)) return;
  std::string_view script;
  if (*direction == "back") {
    script = tab_history_back_script;
  } else if (*direction == "forward") {
    script = tab_history_forward_script;
  } else {
    return;
  }
  if (platform::webview_exists(*tab)) (void)platform::evaluate_script(*tab, std::string(script));
}

void handle_tab_profile_menu(App&, const RouteCall& call) {
  const auto tab = query_value(call.url, "tab");
  if (!tab || !is_child_tab_label(*tab)) return;
  if (platform::webview_exists(*tab)) {
    (void)platform::evaluate_script(*tab, std::string(tab_profile_menu_event_script));
  }
}

std::string resolve_source_tab(App&, const Url& url) {
  const auto source = query_value(url, "sourceTab");
  if (source && is_tab_label(*source) && platform::webview_exists(*source)) return *source;
  return std::string(main_window_label);
}

}  // namespace qv
