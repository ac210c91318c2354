/*
 * Builds the fixed list that turns a bridge address into a handler call. Each row pairs a test on
 * the address with the function to run for it, and small wrappers bring handlers with narrower
 * parameters to the one signature that takes the application and the call. The login and push
 * handlers work on the push context held by the application, so their wrappers do nothing while it
 * is missing.
 */
#include "app/routes.hpp"

#include <array>

#include "app/connection_status.hpp"
#include "diagnostics/performance_log.hpp"
#include "diagnostics/routes.hpp"
#include "push/activation.hpp"
#include "push/context.hpp"
#include "push/login.hpp"
#include "push/session.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/document_window.hpp"
#include "shell/external_links.hpp"
#include "shell/system_settings.hpp"
#include "shell/window_routes.hpp"
#include "tabs/tab_routes.hpp"

namespace qv {
namespace {

// The path is a reference template parameter, since a string_view object cannot be a template
// argument by value. Each path thus gets a plain function whose address fits the constexpr table.
template <const std::string_view& Path>
bool is_route(const Url& url) {
  return is_service_route(url, Path);
}

bool is_push_callback(const Url& url) { return is_service_route(url, route_path::push_callback); }
bool is_push_clear(const Url& url) { return is_service_route(url, route_path::push_clear); }

// A route whose handler needs only the address.
template <void (*Handle)(App&, const Url&)>
void with_url(App& app, const RouteCall& call) {
  Handle(app, call.url);
}

// Routes of the login and push code, which runs on the application's push context.
void push_callback(App& app, const RouteCall& call) {
  if (app.push_context) handle_push_callback(*app.push_context, call.url);
}
void push_clear(App& app, const RouteCall&) {
  if (app.push_context) handle_push_clear(*app.push_context);
}
void passkey_start(App& app, const RouteCall&) {
  if (app.push_context) handle_passkey_start(*app.push_context);
}

// The count is fixed: a row too many does not compile, but one too few leaves a default-made row
// at the end. Change 18 together with the rows.
constexpr std::array<Route, 18> table{{
    {is_route<route_path::tabs_open>, handle_tabs_open},
    {is_route<route_path::tabs_activate>, handle_tabs_activate},
    {is_route<route_path::tabs_close>, handle_tabs_close},
    {is_route<route_path::tabs_state>, handle_tabs_state},
    {is_route<route_path::tabs_navigate>, handle_tabs_navigate},
    {is_route<route_path::tabs_history>, handle_tabs_history},
    {is_route<route_path::tab_profile_menu>, handle_tab_profile_menu},
    {is_route<route_path::document_open>, with_url<handle_document_route>},
    {is_route<route_path::external_open>, with_url<handle_external_link_route>},
    {is_route<route_path::status_connection>, handle_connection_status},
    {is_route<route_path::status_progress>, with_url<handle_progress_route>},
    {is_performance_log_url, with_url<handle_performance_log>},
    {is_diagnostics_bridge_url, run_diagnostics_route},
    {is_system_settings_url, with_url<run_system_settings_route>},
    {is_window_bridge_url, with_url<handle_window_bridge_route>},
    // The site's page navigates to the push callback itself; its own state guards it.
    {is_push_callback, push_callback, true},
    {is_push_clear, push_clear},
    {is_passkey_start_url, passkey_start},
}};

}  // namespace

std::span<const Route> bridge_route_table() { return table; }

}  // namespace qv
