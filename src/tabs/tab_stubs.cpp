// Placeholder bodies until the tab operations land.
#include "shell/app.hpp"
#include "tabs/tab_activation.hpp"
#include "tabs/tab_handlers.hpp"
#include "tabs/tab_routes.hpp"
#include "base/url.hpp"

namespace qv {
// False reads as a refused activation, so a caller such as handle_tabs_close goes on to save and
// publish by itself.
bool activate_tab(App&, std::string_view) { return false; }
bool ensure_tab_webview(App&, std::string_view) { return false; }
// Does nothing, so the visibility of the web views is left as it is.
void hide_other_tab_webviews(App&, std::optional<std::string_view>) {}
void forget_tab_loading(App&, std::string_view) {}
void handle_tabs_open(App&, const RouteCall&) {}
void handle_tabs_activate(App&, const RouteCall&) {}
void handle_tabs_close(App&, const RouteCall&) {}
void handle_tabs_state(App&, const RouteCall&) {}
void handle_tabs_navigate(App&, const RouteCall&) {}
void handle_tabs_history(App&, const RouteCall&) {}
void handle_tab_profile_menu(App&, const RouteCall&) {}
// The main label is a valid target whatever the address names; the query is not looked at.
std::string resolve_source_tab(App&, const Url&) { return "main"; }
void on_main_page_load(App&, platform::PageLoadEvent, std::string_view) {}
void on_main_title_changed(App&, std::string_view) {}
// Neither this nor the title update stores, saves or publishes anything.
void record_tab_url(App&, std::string_view, std::string_view) {}
void update_tab_title(App&, std::string_view, std::string_view) {}
void relayout_child_tabs(App&) {}
}  // namespace qv
