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

// Raw query text that form-decodes to itself: no '+', no escape, nothing outside ASCII.
bool decodes_to_itself(std::string_view raw) {
  return std::none_of(raw.begin(), raw.end(),
                      [](char c) { return c == '+' || c == '%' || static_cast<unsigned char>(c) >= 0x80; });
}

// Whether the raw name of a query piece (no '&', no '=') decodes to `want`.
bool name_decodes_to(std::string_view raw, std::string_view want) {
  if (decodes_to_itself(raw)) return raw == want;
  return parse_form_urlencoded(raw).front().first == want;  // raw is not empty here: one pair
}

std::string decoded_value(std::string_view piece, std::size_t eq) {
  if (eq == std::string_view::npos) return {};
  const std::string_view raw = piece.substr(eq + 1);
  if (decodes_to_itself(raw)) return std::string(raw);
  return parse_form_urlencoded(piece).front().second;  // a piece without '&' gives one pair
}

// Calls `visit(piece, eq)` for each non-empty '&'-separated piece of the query, in order, until it
// returns true; `eq` is the position of the piece's first '=' or npos.
template <typename Visit>
bool find_piece(const Url& url, Visit visit) {
  if (!url.query) return false;
  const std::string_view query = *url.query;
  for (std::size_t start = 0; start <= query.size();) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    if (!piece.empty() && visit(piece, piece.find('='))) return true;
    start = end + 1;
  }
  return false;
}

bool is_logout_page(const Url& url) {
  if (!std::string_view(url.path).ends_with(logout_page)) return false;
  return find_piece(url, [](std::string_view piece, std::size_t eq) {
    return name_decodes_to(piece.substr(0, eq), "action") && decoded_value(piece, eq) == "logout";
  });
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
  std::optional<std::string> value;
  find_piece(url, [&](std::string_view piece, std::size_t eq) {
    if (!name_decodes_to(piece.substr(0, eq), key)) return false;
    value = decoded_value(piece, eq);
    return true;
  });
  return value;
}

std::optional<std::uint64_t> query_u64(const Url& url, std::string_view key) {
  const std::optional<std::string> value = query_value(url, key);
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

}  // namespace qv
