// URL parsing after the WHATWG URL Standard, for the addresses the shell meets.
// Hosts that need IDNA (non-ASCII, or a label starting with "xn--") are refused, never guessed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

enum class UrlFailure {
  invalid,     // not a URL
  needs_idna,  // the host would need IDNA processing, which is not done here
};

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised host ("" is the empty host); nullopt: no host
  std::optional<std::uint16_t> port;  // nullopt: none or the scheme's default
  // Serialised path: "/a/b" (each segment behind a '/'; "" has no segments), or the opaque path.
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  bool special() const;
  std::string href() const;
  std::string protocol() const;       // "https:"
  std::string hostname() const;       // host, "" when none
  std::string host_and_port() const;  // host and ":port" when a port is set
  std::string pathname() const;
  std::string search() const;  // "?query", "" when the query is empty or missing
  std::string hash() const;    // "#fragment", "" when the fragment is empty or missing
  std::string origin() const;  // "null" for an opaque origin
};

// Parses `input`, resolved against `base` when given.
std::expected<Url, UrlFailure> parse_url(std::string_view input, const Url* base = nullptr);

// application/x-www-form-urlencoded: split on '&', empty pieces skipped, name and value split at the
// first '=', '+' as space, percent-decoded, invalid UTF-8 replaced with U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// application/x-www-form-urlencoded serialisation as URLSearchParams writes it: ASCII letters,
// digits and "*-._" stay, a space becomes '+', every other byte %XX; pairs joined by '&'.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

// Decodes %XX escapes to bytes; any other '%' stays. No UTF-8 repair.
std::string percent_decode(std::string_view text);

}  // namespace qv
