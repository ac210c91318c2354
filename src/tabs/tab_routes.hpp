// The tab bridge routes and the answer target of the other routes.
#pragma once

#include <string>

namespace qv {

struct App;
struct Url;
struct RouteCall;

void handle_tabs_open(App& app, const RouteCall& call);
void handle_tabs_activate(App& app, const RouteCall& call);
void handle_tabs_close(App& app, const RouteCall& call);
void handle_tabs_state(App& app, const RouteCall& call);
void handle_tabs_navigate(App& app, const RouteCall& call);
void handle_tabs_history(App& app, const RouteCall& call);
void handle_tab_profile_menu(App& app, const RouteCall& call);

// The label named by `sourceTab` when it is a tab label with a web view, else "main".
std::string resolve_source_tab(App& app, const Url& url);

}  // namespace qv
