// URL parsing after the WHATWG URL Standard, for the addresses the shell meets.
// Hosts that need IDNA (non-ASCII, or a label starting with "xn--") are refused, never guessed.
#pragma once

#include <cstddef>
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
[[nodiscard]] std::expected<Url, UrlFailure> parse_url(std::string_view input, const Url* base = nullptr);

// One '&'-separated piece of a query, as it stands (nothing decoded).
struct QueryPair {
  std::string_view name;   // up to the first '=', the whole piece without one
  std::string_view value;  // after the first '='; empty without one
};

// Walks the pairs of a query without allocating: split on '&', empty pieces skipped, name and
// value split at the first '='. Repeated names come as often as they stand.
struct QueryPairIterator {
  using value_type = QueryPair;
  using difference_type = std::ptrdiff_t;

  std::string_view query;
  std::size_t start = 0;  // of the current piece; past the end at the end
  std::size_t end = 0;    // of the current piece

  QueryPair operator*() const;
  QueryPairIterator& operator++();
  QueryPairIterator operator++(int);
  bool operator==(const QueryPairIterator& other) const { return start == other.start; }
};

struct QueryPairs {
  std::string_view query;
  QueryPairIterator begin() const;
  QueryPairIterator end() const;
};

// `for (const QueryPair pair : query_pairs(text))`; the text must outlive the walk.
inline QueryPairs query_pairs(std::string_view query) { return {query}; }

// application/x-www-form-urlencoded decoding of a name or value: '+' as space, %XX escapes
// decoded, invalid UTF-8 replaced with U+FFFD.
std::string form_decode(std::string_view raw);
// Whether form_decode(raw) == want, without allocating.
bool form_decodes_to(std::string_view raw, std::string_view want);

// Whether a pair of `query` form-decodes to `name` and `value`, without allocating.
bool has_form_pair(std::string_view query, std::string_view name, std::string_view value);

// application/x-www-form-urlencoded: every pair of query_pairs, name and value form-decoded.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

// application/x-www-form-urlencoded serialisation as URLSearchParams writes it: ASCII letters,
// digits and "*-._" stay, a space becomes '+', every other byte %XX; pairs joined by '&'.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

// Decodes %XX escapes to bytes; any other '%' stays. No UTF-8 repair.
std::string percent_decode(std::string_view text);

}  // namespace qv
