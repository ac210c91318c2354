// HTTPS client on top of libcurl: https only, certificate and host-name checks always on,
// proxies from the standard environment variables.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace qv {

inline constexpr int http_max_redirects = 10;
inline constexpr std::size_t http_max_body_bytes = std::size_t{4} << 20;  // 4 MiB

struct HttpClientOptions {
  std::string user_agent{};
  // From sending the request to the end of the answer's body, redirects included.
  std::chrono::milliseconds total_timeout{0};
  // Once a stop is requested, every transfer of the client in flight ends at once and later ones
  // do not start: both fail with the kind `cancelled`.
  std::stop_token stop{};
  // Hosts that count as one origin for redirects: a request to one of them (https, port 443) may
  // be redirected to any other of them (https, port 443). Compared without regard to ASCII case.
  std::vector<std::string> shared_origin_hosts{};
  // Test seams, never set by product code: one more trusted CA file (PEM) on top of the
  // system store, and libcurl connect-to entries "host:port:address:port".
  std::string extra_ca_file{};
  std::vector<std::string> connect_to{};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
};

struct HttpResponse {
  long status = 0;
  std::string body{};
  std::string content_type{};   // empty when the answer had none
  std::string effective_url{};  // after redirects
  // Set when the status arrived but the body could not be read completely
  // (time-out, cut connection, size cap); `body` then holds what arrived.
  std::optional<Error> body_error{};
};

struct HttpClientState;

// A shared handle: copies use the same connections; safe to use from several threads at once.
struct HttpClient {
  std::shared_ptr<HttpClientState> state;
};

// Fails with invalid_argument for a bad option, io or invalid_argument for an extra CA file that
// cannot be read or holds no certificate, other when libcurl is unusable.
[[nodiscard]] std::expected<HttpClient, Error> make_http_client(HttpClientOptions options);

// Sends the request and follows up to `http_max_redirects` redirects, to https only and only
// within the request's origin (scheme, host and port) or among the client's shared origin hosts:
// a redirect to any other origin is refused, so neither the body nor a header ever reaches another
// server.
// Fails when no final answer status arrived (connection, TLS, time-out, refused or too many
// redirects) and for malformed requests; HTTP error statuses are answers, not failures. Kinds:
// timeout, tls, connection, refused_redirect, too_large, cancelled (the client's stop), invalid_argument
// (malformed request, address or scheme, unbuilt client), other.
[[nodiscard]] std::expected<HttpResponse, Error> http_send(const HttpClient& client, const HttpRequest& request);

}  // namespace qv
