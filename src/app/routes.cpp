#include "app/routes.hpp"

#include <array>

#include "shell/bridge_addresses.hpp"

namespace qv {
namespace {

template <const std::string_view& Path>
bool is_route(const Url& url) {
  return is_service_route(url, Path);
}

bool is_push_callback(const Url& url) { return is_service_route(url, route_path::push_callback); }
bool is_push_clear(const Url& url) { return is_service_route(url, route_path::push_clear); }

// A recognised route whose feature is not built into this program yet: cancelled without effect.
void not_built(App&, const RouteCall&) {}

constexpr std::array<Route, 18> table{{
    {is_route<route_path::tabs_open>, not_built},
    {is_route<route_path::tabs_activate>, not_built},
    {is_route<route_path::tabs_close>, not_built},
    {is_route<route_path::tabs_state>, not_built},
    {is_route<route_path::tabs_navigate>, not_built},
    {is_route<route_path::tabs_history>, not_built},
    {is_route<route_path::tab_profile_menu>, not_built},
    {is_route<route_path::document_open>, not_built},
    {is_route<route_path::external_open>, not_built},
    {is_route<route_path::status_connection>, not_built},
    {is_route<route_path::status_progress>, not_built},
    {is_performance_log_url, not_built},
    {is_diagnostics_bridge_url, not_built},
    {is_system_settings_url, not_built},
    {is_window_bridge_url, not_built},
    // The site's page navigates to the push callback itself; its own state guards it.
    {is_push_callback, not_built, true},
    {is_push_clear, not_built},
    {is_passkey_start_url, not_built},
}};

}  // namespace

std::span<const Route> bridge_route_table() { return table; }

}  // namespace qv
