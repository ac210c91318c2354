/*
 * Reacts to what tab web views report: navigations, page loads and title changes. A navigation is
 * first put to the common native handler, and if allowed its start is stamped; the finished load
 * takes that stamp and writes the duration. Addresses and titles are written into the tab list
 * under the tab's id, and the session is saved and published only when an entry really changed.
 */
#include "tabs/tab_handlers.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/output.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "platform/webviews.hpp"
#include "shell/app.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/dispatcher.hpp"
#include "tabs/tabs_publication.hpp"
#include "tabs/tabs_session.hpp"
#include "tabs/tabs_state.hpp"

namespace qv {
namespace {

// Exactly the product name, ASCII letters compared without regard to case.
bool is_bare_title(std::string_view title) { return ascii_iequals(title, main_tab_title); }

}  // namespace

void on_main_title_changed(App& app, std::string_view title) { update_tab_title(app, main_window_label, title); }

bool tab_webview_on_navigation(App& app, TabLoadTiming& timing, const platform::NavigationRequest& request) {
  const bool allowed = handle_native_navigation(app, request);
  // A later allowed navigation overwrites the stamp, so the time counts from the latest one. A
  // refused navigation leaves the stamp untouched.
  if (allowed) timing.navigation_started_at.change([&](auto& started) { started = timing.clock.now(); });
  return allowed;
}

void on_tab_page_load(App& app, std::string_view label, TabLoadTiming& timing, platform::PageLoadEvent event,
                      std::string_view url) {
  if (event == platform::PageLoadEvent::started) {
    timing.navigation_started_at.change([&](auto& started) {
      // Keeps the earlier stamp of the navigation, so the measured time includes the wait before
      // loading began.
      if (!started) started = timing.clock.now();
    });
    return;
  }
  record_tab_url(app, label, url);
  std::optional<std::chrono::steady_clock::time_point> started;
  // Takes the stamp and empties it, so the next load cannot be measured from an old start. Without
  // a stamp the line gives no duration.
  timing.navigation_started_at.change([&](auto& stamp) { started = std::exchange(stamp, std::nullopt); });
  const std::string kind = timing.initial_load_done.exchange(true) ? "Navigation abgeschlossen" : "initial geladen";
  std::string line = std::string(tabs_line_prefix) + std::string(label) + " " + kind;
  if (started) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(timing.clock.now() - *started).count();
    line += " in " + std::to_string(elapsed) + " ms.";
  } else {
    line += ".";
  }
  out_line(line);
}

void on_tab_title_changed(App& app, std::string_view label, std::string_view title) {
  update_tab_title(app, label, title);
}

void record_tab_url(App& app, std::string_view label, std::string_view url) {
  if (!app.tabs || !is_tab_label(label)) return;
  const auto parsed = parse_url(url);
  // Other addresses are dropped, and the tab keeps its last internal page, the kind of address a
  // sleeping tab can be loaded from.
  if (!parsed || !is_internal_page_url(*parsed)) return;
  const std::string text = parsed->href();
  bool replaced = false;
  app.tabs->tabs.change([&](TabList& tabs) {
    const auto found = std::ranges::find(tabs, label, &WindowsTabEntry::id);
    // The comparison uses the parsed address written out again, the form that is stored, so
    // reloading the same page saves nothing.
    if (found == tabs.end() || found->url == text) return;
    found->url = text;
    replaced = true;
  });
  if (replaced) save_and_publish_tabs(app);
}

void update_tab_title(App& app, std::string_view label, std::string_view title) {
  if (!app.tabs || !is_tab_label(label)) return;
  std::string normalized = normalize_tab_title(title);
  bool replaced = false;
  app.tabs->tabs.change([&](TabList& tabs) {
    const auto found = std::ranges::find(tabs, label, &WindowsTabEntry::id);
    // The title is compared after normalising, so a report that differs only in what normalising
    // removes causes no save.
    if (found == tabs.end() || found->title == normalized) return;
    // A specific title is never replaced by the bare product name.
    if (is_bare_title(normalized) && !is_bare_title(found->title)) return;
    found->title = std::move(normalized);
    replaced = true;
  });
  if (replaced) save_and_publish_tabs(app);
}

}  // namespace qv
