/*
 * Classifies parsed addresses and reads their query values. Page and route tests pass through
 * is_service_url first, so a bridge path on a foreign host never matches, and the named route
 * tests all come down to is_exact_route. The query readers do not look at the host, so a caller
 * that needs a service address has to test for one itself.
 */
#include "shell/bridge_addresses.hpp"

#include <algorithm>
#include <charconv>

#include "build_settings.hpp"

namespace qv {
namespace {

constexpr std::string_view www_prefix = "www.";
constexpr std::array<std::string_view, 3> bridge_prefixes{"/windows-app/native/", "/windows-app/push/",
                                                          "/windows-app/passkey/"};
constexpr std::string_view logout_page = "/wp-login.php";

bool is_logout_page(const Url& url) {
  // The path is compared by its ending, so a login page in a subdirectory counts too. Without
  // action=logout it remains an internal page.
  if (!std::string_view(url.path).ends_with(logout_page) || !url.query) return false;
  return has_form_pair(*url.query, "action", "logout");
}

}  // namespace

bool is_service_url(const Url& url) {
  if (url.scheme != "https" || !url.host) return false;
  const std::string_view host = *url.host;
  constexpr std::string_view service = build::service_host;
  if (host == service) return true;
  return host.size() == www_prefix.size() + service.size() && host.starts_with(www_prefix) &&
         host.ends_with(service);
}

bool is_internal_page_url(const Url& url) {
  if (!is_service_url(url)) return false;
  const std::string_view path = url.path;
  for (const std::string_view prefix : bridge_prefixes)
    if (path.starts_with(prefix)) return false;
  return !is_logout_page(url);
}

bool is_exact_route(const Url& url, std::span<const std::string_view> paths) {
  if (!is_service_url(url)) return false;
  return std::find(paths.begin(), paths.end(), std::string_view(url.path)) != paths.end();
}

bool is_service_route(const Url& url, std::string_view route) { return is_exact_route(url, {&route, 1}); }

bool is_passkey_start_url(const Url& url) { return is_service_route(url, route_path::passkey_start); }

bool is_window_bridge_url(const Url& url) { return is_exact_route(url, route_path::window_routes); }

bool is_system_settings_url(const Url& url) { return is_exact_route(url, route_path::system_settings_routes); }

bool is_diagnostics_bridge_url(const Url& url) { return is_exact_route(url, route_path::diagnostics_routes); }

bool is_performance_log_url(const Url& url) { return is_service_route(url, route_path::performance_log); }

std::optional<std::string> query_value(const Url& url, std::string_view key) {
  if (!url.query) return std::nullopt;
  for (const QueryPair pair : query_pairs(*url.query)) {
    if (form_decodes_to(pair.name, key)) return form_decode(pair.value);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> query_u64(const Url& url, std::string_view key) {
  const std::optional<std::string> value = query_value(url, key);
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  // In form encoding a bare '+' means a space, so a sign gets here only as "%2B": "%2B7" gives 7,
  // while "+7" decodes to " 7" and is refused.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // The empty test is needed because all_of is true for an empty range.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // A number past 64 bits, such as 18446744073709551616, gives none instead of a clamped value.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

}  // namespace qv
