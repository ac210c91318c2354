// The tab bridge routes and the answer target of the other routes. Main thread.
#pragma once

#include <string>
#include <string_view>

namespace qv {

struct App;
struct Url;
struct RouteCall;

inline constexpr std::string_view tab_history_back_script = "window.history.back();";
inline constexpr std::string_view tab_history_forward_script = "window.history.forward();";
inline constexpr std::string_view tab_profile_menu_event_script =
    "document.dispatchEvent(new CustomEvent('quentoriva:windows-tab-profile-menu'));";
// The event the main page gets when a tab cannot be opened because the list is full.
std::string tabs_limit_event_script();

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
