// Keeping the tab list in step with the web views: page loads, titles and the child layout.
#pragma once

#include <string_view>

#include "platform/platform.hpp"

namespace qv {

struct App;

// Finished loads record the address; the first one per start loads the last active child tab.
void on_main_page_load(App& app, platform::PageLoadEvent event, std::string_view url);
void on_main_title_changed(App& app, std::string_view title);

void record_tab_url(App& app, std::string_view label, std::string_view url);
void update_tab_title(App& app, std::string_view label, std::string_view title);

// Positions and sizes every child web view below the tab strip for the main window's inner size.
void relayout_child_tabs(App& app);

}  // namespace qv
