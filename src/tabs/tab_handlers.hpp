// Keeping the tab list in step with the web views: page loads, titles, navigation timing and the
// child layout. Every handler runs on the main thread and is silent on failure.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "platform/webviews.hpp"

namespace qv {

struct App;

// Shared by the navigation and page-load handlers of one child web view.
struct TabLoadTiming {
  Clock clock = steady_clock_source();  // what the load times are measured by
  Guarded<std::optional<std::chrono::steady_clock::time_point>> navigation_started_at;
  std::atomic<bool> initial_load_done{false};
};

// The main page's title names the main tab.
void on_main_title_changed(App& app, std::string_view title);

// The dispatcher's verdict; an allowed navigation stamps its start.
bool tab_webview_on_navigation(App& app, TabLoadTiming& timing, const platform::NavigationRequest& request);
// Started stamps the start when none is stamped; finished records the address and writes the
// load-time line.
void on_tab_page_load(App& app, std::string_view label, TabLoadTiming& timing, platform::PageLoadEvent event,
                      std::string_view url);
void on_tab_title_changed(App& app, std::string_view label, std::string_view title);

// Stores an internal page address as the tab's address; saves and publishes only on a change.
void record_tab_url(App& app, std::string_view label, std::string_view url);
// Stores the normalised title unless it would replace a specific title by the bare product name;
// saves and publishes only on a change.
void update_tab_title(App& app, std::string_view label, std::string_view title);

}  // namespace qv
