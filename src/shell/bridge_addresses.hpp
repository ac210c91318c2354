// What kind of address the shell is looking at: service addresses, internal pages, the bridge routes
// and the values of their query keys. Pure functions over parsed addresses; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace qv {

// The bridge route paths, byte for byte as the page script queues them.
namespace route_path {

inline constexpr std::string_view tabs_open = "/windows-app/native/tabs/open/";
inline constexpr std::string_view tabs_activate = "/windows-app/native/tabs/activate/";
inline constexpr std::string_view tabs_close = "/windows-app/native/tabs/close/";
inline constexpr std::string_view tabs_state = "/windows-app/native/tabs/state/";
inline constexpr std::string_view tabs_navigate = "/windows-app/native/tabs/navigate/";
inline constexpr std::string_view tabs_history = "/windows-app/native/tabs/history/";
inline constexpr std::string_view tab_profile_menu = "/windows-app/native/tab/profile-menu/";
inline constexpr std::string_view document_open = "/windows-app/native/document/open/";
inline constexpr std::string_view external_open = "/windows-app/native/external/open/";
inline constexpr std::string_view status_connection = "/windows-app/native/status/connection/";
inline constexpr std::string_view status_progress = "/windows-app/native/status/progress/";
inline constexpr std::string_view performance_log = "/windows-app/native/performance/log/";

inline constexpr std::string_view diagnostics_report = "/windows-app/native/diagnostics/report/";
inline constexpr std::string_view diagnostics_session = "/windows-app/native/diagnostics/session/";
inline constexpr std::string_view diagnostics_status = "/windows-app/native/diagnostics/status/";
inline constexpr std::string_view diagnostics_open_folder = "/windows-app/native/diagnostics/open-folder/";
inline constexpr std::string_view diagnostics_clear = "/windows-app/native/diagnostics/clear/";
inline constexpr std::string_view diagnostics_clear_confirm = "/windows-app/native/diagnostics/clear-confirm/";

inline constexpr std::string_view system_settings_refresh = "/windows-app/native/system/settings/refresh/";
inline constexpr std::string_view system_settings_autostart = "/windows-app/native/system/settings/autostart/";
inline constexpr std::string_view system_settings_autostart_background =
    "/windows-app/native/system/settings/autostart-background/";
inline constexpr std::string_view system_settings_close_behavior =
    "/windows-app/native/system/settings/close-behavior/";
inline constexpr std::string_view system_window_reset = "/windows-app/native/system/window/reset/";

inline constexpr std::string_view window_minimize = "/windows-app/native/window/minimize/";
inline constexpr std::string_view window_toggle_maximize = "/windows-app/native/window/toggle-maximize/";
inline constexpr std::string_view window_close = "/windows-app/native/window/close/";
inline constexpr std::string_view window_start_dragging = "/windows-app/native/window/start-dragging/";
inline constexpr std::string_view window_state = "/windows-app/native/window/state/";

inline constexpr std::string_view push_callback = "/windows-app/push/callback/";
inline constexpr std::string_view push_clear = "/windows-app/push/clear/";
inline constexpr std::string_view passkey_start = "/windows-app/passkey/start/";

inline constexpr std::array<std::string_view, 6> diagnostics_routes{
    diagnostics_report, diagnostics_session,       diagnostics_status,
    diagnostics_open_folder, diagnostics_clear, diagnostics_clear_confirm,
};
inline constexpr std::array<std::string_view, 5> system_settings_routes{
    system_settings_refresh, system_settings_autostart, system_settings_autostart_background,
    system_settings_close_behavior, system_window_reset,
};
inline constexpr std::array<std::string_view, 5> window_routes{
    window_minimize, window_toggle_maximize, window_close, window_start_dragging, window_state,
};

}  // namespace route_path

// https on the service host or on "www." plus it; port, user information, path, query and fragment
// are not looked at.
bool is_service_url(const Url& url);

// A service address outside the bridge prefixes that is not the logout page.
bool is_internal_page_url(const Url& url);

// A service address whose path is one of `paths`, byte for byte; query and fragment are ignored.
bool is_exact_route(const Url& url, std::span<const std::string_view> paths);

bool is_service_route(const Url& url, std::string_view route);
bool is_passkey_start_url(const Url& url);
bool is_window_bridge_url(const Url& url);
bool is_system_settings_url(const Url& url);
bool is_diagnostics_bridge_url(const Url& url);
bool is_performance_log_url(const Url& url);

// The decoded value of the first form-urlencoded query pair whose decoded name is `key`.
std::optional<std::string> query_value(const Url& url, std::string_view key);

// That value as an unsigned 64-bit number: an optional '+' and decimal digits, nothing else.
std::optional<std::uint64_t> query_u64(const Url& url, std::string_view key);

}  // namespace qv
