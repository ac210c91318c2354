/*
 * Parses URL text into a normalised Url, joins a Url back into text, and reads and writes
 * form-encoded name and value pairs. parse_url trims and repairs the input, then parse_into moves
 * through it with a state machine that writes each component straight into the Url, already
 * percent-encoded, so href only joins them. A relative input takes its leading parts from the
 * base, which is only read. Hosts pass through parse_host, which returns normalised text or
 * reports that IDNA processing is needed. Tables built at compile time drive the scans and the
 * encoding.
 */
#include "base/url.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace qv {

namespace {

// Lies outside 0 to 255, so a look past the end of the text matches no character.
constexpr int eof = -1;

// A set of bytes to percent-encode. Bytes from 0x80 on are in every set: the input is valid UTF-8
// and every set holds all code points above U+007E.
struct EncodeSet {
  std::array<bool, 256> bits{};
  constexpr bool has(unsigned char b) const { return bits[b]; }
};

// Takes the set by value, so a larger set can be built from a smaller one without changing it.
constexpr EncodeSet with(EncodeSet set, std::string_view extra) {
  for (const char c : extra) set.bits[static_cast<unsigned char>(c)] = true;
  return set;
}

constexpr EncodeSet c0_control_set() {
  EncodeSet set;
  for (int b = 0; b < 256; ++b) set.bits[b] = b < 0x20 || b > 0x7E;
  return set;
}

// None of these sets holds '%', so escapes already in the input are kept: "%20" stays "%20" and
// does not become "%2520". A lone '%' stays as it is too.
constexpr EncodeSet c0_set = c0_control_set();
constexpr EncodeSet fragment_set = with(c0_set, " \"<>`");
constexpr EncodeSet query_set = with(c0_set, " \"#<>");
// Only special URLs encode the apostrophe in a query: "it's" becomes "it%27s".
constexpr EncodeSet special_query_set = with(query_set, "'");
constexpr EncodeSet path_set = with(query_set, "?^`{}");
constexpr EncodeSet userinfo_set = with(path_set, "/:;=@[\\]|");

constexpr char hex_upper[] = "0123456789ABCDEF";

// Copies unencoded bytes in runs; `plain` is where the run not yet copied begins. With "a b" and
// path_set, the space at index 1 first flushes "a", then adds "%20" and sets `plain` to 2, and the
// last append adds "b".
void append_encoded(std::string& out, std::string_view text, const EncodeSet& set) {
  out.reserve(out.size() + text.size());
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!set.has(b)) continue;
    out.append(text, plain, i - plain);
    const char escape[3] = {'%', hex_upper[b >> 4], hex_upper[b & 15]};
    out.append(escape, 3);
    plain = i + 1;
  }
  out.append(text, plain);
}

// Byte classes for the scans.
enum : std::uint8_t {
  // Each flag is its own bit, so one mask can test several classes at once. The eight flags fill
  // the byte; a ninth needs a wider type here, in the table and in the masks.
  k_end = 1,                // '/', '?', '#': end an authority, host, port or path segment
  k_backslash = 2,          // '\\': ends them too in special URLs
  k_host_delimiter = 4,     // ':', '[', ']'
  k_strip = 8,              // tab and newlines, removed from the input
  k_high = 16,              // not ASCII
  k_forbidden_host = 32,    // forbidden host code point
  k_forbidden_domain = 64,  // forbidden domain code point
  k_upper = 128,            // ASCII upper-case letter
};

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (int b = 0; b < 256; ++b) {
    std::uint8_t k = 0;
    if (b == '/' || b == '?' || b == '#') k |= k_end;
    if (b == '\\') k |= k_backslash;
    if (b == ':' || b == '[' || b == ']') k |= k_host_delimiter;
    if (b == '\t' || b == '\n' || b == '\r') k |= k_strip;
    if (b >= 0x80) k |= k_high;
    if (b == 0 || b == '\t' || b == '\n' || b == '\r' || b == ' ' || b == '#' || b == '/' || b == ':' || b == '<' ||
        b == '>' || b == '?' || b == '@' || b == '[' || b == '\\' || b == ']' || b == '^' || b == '|')
      k |= k_forbidden_host | k_forbidden_domain;
    // '%' is forbidden in domains only. Domains are tested after decoding, so a '%' still present
    // comes from a malformed or doubly encoded escape: "%2541" decodes to "%41" and fails.
    if (b <= 0x1F || b == '%' || b == 0x7F) k |= k_forbidden_domain;
    if (b >= 'A' && b <= 'Z') k |= k_upper;
    classes[b] = k;
  }
  return classes;
}

constexpr std::array<std::uint8_t, 256> byte_class = make_byte_classes();

std::uint8_t class_of(char c) { return byte_class[static_cast<unsigned char>(c)]; }

// Index of the first byte from `from` on whose class meets `mask`, or the size.
std::size_t scan(std::string_view s, std::size_t from, std::uint8_t mask) {
  while (from < s.size() && !(class_of(s[from]) & mask)) ++from;
  return from;
}

// Setting bit 0x20 maps upper case onto lower case. eof is -1 and stays -1, so it is not a letter.
bool is_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// ---- hosts ----

// Parses an IPv4 number part; nullopt on failure. Values are capped above 2^32, which fails anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // Nothing needs to follow the prefix: "0x" leaves an empty rest and gives 0. A lone "0" is too
  // short for either prefix and is read as decimal.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    const int digit = radix == 16 ? hex_value(c) : (is_digit(c) ? c - '0' : -1);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // Without the cap a long run of digits could wrap round to a small value and pass the range
    // tests in parse_ipv4.
    if (value > (1ull << 33)) value = 1ull << 33;
  }
  return value;
}

bool ends_in_number(std::string_view domain) {
  if (domain.size() > 1 && domain.back() == '.') domain.remove_suffix(1);
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  if (domain.size() > 1 && domain.back() == '.') domain.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = domain.find('.', start);
    const std::string_view part =
        domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Must come before the store below: a fifth part would be written past the end of `numbers`.
    if (count == 4) return std::nullopt;
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  // With `count` parts the last one covers 5 - count bytes: a single part must be below 2^32, the
  // last of four below 256.
  if (numbers[count - 1] >= (1ull << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out += '.';
    out += std::to_string((address >> shift) & 255);
  }
  return out;
}

// Takes the text between the brackets and returns the shortened form with brackets. Pieces are
// stored from the left as they are read, and `compress` remembers where "::" stood; the pieces
// after it are moved to the right end once their number is known.
std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < in.size() ? static_cast<unsigned char>(in[i]) : eof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The gap takes up one piece, which stays zero, and `compress` is the index just after it. So
    // "::" stands for at least one zero piece.
    compress = ++piece;
  }
  while (at(p) != eof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && hex_value(at(p)) >= 0) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal begin an IPv4 tail, so step back and read them again
      // as decimal. The tail fills two pieces, hence no more than six may come before it.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != eof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          // -1 means no digit yet. A zero followed by another digit is refused, so "0" passes and
          // "01" fails.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one piece: "1.2" becomes 1 * 0x100 + 2 = 0x0102. That is why
        // `piece` advances after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something: "1:" fails here, while in "1::" the next
      // character is the second colon, which the loop handles as the gap.
      if (at(p) == eof) return std::nullopt;
    } else if (at(p) != eof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after the gap to the end, last one first. "1::2" leaves 1 at index 0 and 2
    // at index 2 with `compress` 2 and `piece` 3, so one swap takes the 2 to index 7 and a zero
    // back to index 2.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Serialise, compressing the first longest run of two or more zero pieces.
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // A piece before the run has already written its ':', so one more completes "::"; at index 0
      // both are needed. The pieces 1, 0, 0, 2, 0, 0, 0, 3 give "1:0:0:2::3".
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    char digits[4];
    const auto [end, ec] = std::to_chars(digits, digits + 4, address[i], 16);
    out.append(digits, end);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Brackets always mean IPv6. An opaque host, used for schemes that are not special, is only
// checked and encoded. Any other host is decoded, lower-cased and checked, and becomes an IPv4
// address if its last label is numeric. `needs_idna` is kept apart from `invalid`, so the caller
// can tell a host that calls for IDNA processing from one that is refused.
std::expected<std::string, UrlFailure> parse_host(std::string_view in, bool opaque) {
  if (!in.empty() && in.front() == '[') {
    if (in.size() < 2 || in.back() != ']') return std::unexpected(UrlFailure::invalid);
    auto address = parse_ipv6(in.substr(1, in.size() - 2));
    if (!address) return std::unexpected(UrlFailure::invalid);
    return std::move(*address);
  }
  if (opaque) {
    for (const char c : in)
      if (class_of(c) & k_forbidden_host) return std::unexpected(UrlFailure::invalid);
    std::string out;
    append_encoded(out, in, c0_set);
    return out;
  }
  // Decoding comes before the checks, so "%2F" is seen as '/' and refused like a literal slash.
  std::string domain = in.find('%') == std::string_view::npos ? std::string(in) : percent_decode(in);
  std::uint8_t seen = 0;
  for (char& c : domain) {
    const std::uint8_t k = class_of(c);
    seen |= k;
    if (k & k_upper) c = static_cast<char>(c | 0x20);
  }
  // IDNA keeps every ASCII code point, so a forbidden one fails whatever else the host holds.
  if (seen & k_forbidden_domain) return std::unexpected(UrlFailure::invalid);
  // Invalid UTF-8 decodes to U+FFFD, which IDNA disallows.
  if (seen & k_high) {
    const bool replacement = !is_valid_utf8(domain) || domain.find("\xEF\xBF\xBD") != std::string::npos;
    return std::unexpected(replacement ? UrlFailure::invalid : UrlFailure::needs_idna);
  }
  // The host is lower case by now, so "XN--" is found as well. Only the start of a label counts:
  // "a.xn--b" needs IDNA, "axn--b" does not.
  for (std::size_t at = domain.find("xn--"); at != std::string::npos; at = domain.find("xn--", at + 1))
    if (at == 0 || domain[at - 1] == '.') return std::unexpected(UrlFailure::needs_idna);
  if (ends_in_number(domain)) {
    auto address = parse_ipv4(domain);
    if (!address) return std::unexpected(UrlFailure::invalid);
    return std::move(*address);
  }
  return domain;
}

// ---- paths ----

bool is_windows_drive_letter(std::string_view s) {
  // Both "C:" and "C|" count; the path state rewrites the second as the first.
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

// The drive letter must be a whole segment: "C:" and "C:/x" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
         (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

// The first segment of a serialised path, when it is a normalized Windows drive letter ("/C:").
bool first_segment_is_drive(std::string_view path) {
  return path.size() >= 3 && path[0] == '/' && is_alpha(static_cast<unsigned char>(path[1])) && path[2] == ':' &&
         (path.size() == 3 || path[3] == '/');
}

// Escaped dots have to be recognised here because the path encoder leaves "%2e" as written; it
// would otherwise remain as an ordinary segment.
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// Drops the last segment with its slash: "/a/b" becomes "/a", and "/a" becomes empty. In a file
// URL a path that is just a drive, such as "/C:", stays, so ".." cannot climb above the drive.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 3 && first_segment_is_drive(url.path)) return;
  const std::size_t slash = url.path.rfind('/');
  url.path.resize(slash == std::string::npos ? 0 : slash);
}

// Removes leading and trailing C0 controls and spaces, and every tab and newline; repairs UTF-8.
std::string_view preprocess(std::string_view input, std::string& scratch) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // One pass collects the classes of all bytes, so input that needs no change is returned as a
  // view without a copy. Otherwise the result views `scratch`, which must outlive it.
  std::uint8_t seen = 0;
  for (const char c : input) seen |= class_of(c);
  if (seen & k_strip) {
    scratch.reserve(input.size());
    for (const char c : input)
      if (!(class_of(c) & k_strip)) scratch += c;
    input = scratch;
  }
  // Follows the stripping, because removing a newline can bring the bytes of one character
  // together. `input` may view `scratch` here, so the repaired text has to be complete before it
  // is assigned.
  if ((seen & k_high) && !is_valid_utf8(input)) {
    scratch = repair_utf8(input);
    input = scratch;
  }
  return input;
}

// The steps of parse_into. Several only choose the next step and leave the position alone, so one
// byte can be looked at by more than one state.
enum class State {
  scheme_start,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

}  // namespace

namespace {

// The byte of a %XX escape at `i`, or -1 when none stands there.
int escaped_byte(std::string_view text, std::size_t i) {
  // Both digits must lie inside the text, so "%4" at the very end is kept as plain characters.
  if (text[i] != '%' || i + 2 >= text.size()) return -1;
  const int high = hex_value(static_cast<unsigned char>(text[i + 1]));
  const int low = hex_value(static_cast<unsigned char>(text[i + 2]));
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Calls `take(byte)` for each byte of form-decoded `raw` (before any UTF-8 repair) until it
// gives false; false then.
template <typename Take>
bool form_bytes(std::string_view raw, Take take) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // Tests the raw byte, not a decoded one: '+' becomes a space while "%2B" gives a real plus
    // sign.
    if (c == '+') {
      c = ' ';
    } else if (const int byte = escaped_byte(raw, i); byte >= 0) {
      c = static_cast<char>(byte);
      i += 2;
    }
    if (!take(c)) return false;
  }
  return true;
}

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

}  // namespace

// Decodes once only, so "%2541" becomes "%41" and not "A". Malformed escapes are copied as they
// are. The result can be invalid UTF-8, which parse_host tests for afterwards.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const int byte = escaped_byte(text, i); byte >= 0) {
      out += static_cast<char>(byte);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits at the first '=' only: "a=b=c" gives "a" and "b=c", while "a" alone gives an empty value.
// Both are still encoded and are views into the query text.
QueryPair QueryPairIterator::operator*() const {
  const std::string_view piece = query.substr(start, end - start);
  const std::size_t eq = piece.find('=');
  if (eq == std::string_view::npos) return {piece, {}};
  return {piece.substr(0, eq), piece.substr(eq + 1)};
}

// Empty pieces are skipped. In "a&&b", from the piece at 0 to 1, `start` becomes 2 and finds an
// empty piece, then becomes 3, and the piece "b" runs from 3 to 4.
QueryPairIterator& QueryPairIterator::operator++() {
  // From the character after the current piece to the next non-empty one, or past the end.
  for (start = end + 1; start <= query.size(); start = end + 1) {
    end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    if (end > start) return *this;
  }
  // The end lies at size + 1, since a `start` equal to the size is still a position to try: the
  // empty piece after a closing '&'.
  start = end = query.size() + 1;
  return *this;
}

QueryPairIterator QueryPairIterator::operator++(int) {
  QueryPairIterator before = *this;
  ++*this;
  return before;
}

QueryPairIterator QueryPairs::begin() const {
  // As if a piece ended just before the text.
  QueryPairIterator first{query, 0, std::size_t(-1)};
  // `end` holds the largest size_t, so end + 1 wraps to 0 and the search begins at the first
  // character. An empty query runs straight to the position that end() gives.
  return ++first;
}

QueryPairIterator QueryPairs::end() const { return {query, query.size() + 1, query.size() + 1}; }

std::string form_decode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  // ASCII alone is valid UTF-8, so the validity check is needed only once a byte from 0x80 on has
  // appeared.
  bool high = false;
  form_bytes(raw, [&](char c) {
    high |= static_cast<unsigned char>(c) >= 0x80;
    out += c;
    return true;
  });
  return !high || is_valid_utf8(out) ? out : repair_utf8(out);
}

bool form_decodes_to(std::string_view raw, std::string_view want) {
  // The decoded bytes equal a `want` that is valid UTF-8 exactly when they need no repair; only a
  // `want` holding U+FFFD can equal a repaired text, and no repaired text equals invalid UTF-8.
  if (!is_valid_utf8(want)) return false;
  if (want.find(replacement_character) != std::string_view::npos) return form_decode(raw) == want;
  std::size_t at = 0;
  // Stops at the first differing byte or when `want` is used up. The length test below catches the
  // opposite case: "ab" against "abc" agrees on both bytes but leaves `at` at 2.
  const bool same = form_bytes(raw, [&](char c) { return at < want.size() && want[at++] == c; });
  return same && at == want.size();
}

namespace {

// The basic URL parser's state machine over preprocessed input; nullopt on success.
std::optional<UrlFailure> parse_into(Url& url, const std::string_view s, const Url* base) {
  const std::size_t n = s.size();
  const auto at = [&](std::size_t i) { return i < n ? static_cast<unsigned char>(s[i]) : eof; };
  constexpr UrlFailure invalid = UrlFailure::invalid;

  bool special = false, file = false;
  std::uint8_t stop = k_end;  // what ends an authority, host, port or path segment
  // Keeps `special`, `file` and `stop` in step with the scheme. Setting url.scheme directly would
  // leave the later states treating backslashes and drive letters by the previous scheme's rules.
  const auto set_scheme = [&](std::string_view scheme) {
    url.scheme = scheme;
    special = is_special_scheme(url.scheme);
    file = url.scheme == "file";
    stop = special ? k_end | k_backslash : k_end;
  };
  // Needs a base. The relative states that call it are entered only after a test that there is
  // one.
  const auto copy_authority = [&] {
    url.username = base->username;
    url.password = base->password;
    url.host = base->host;
    url.port = base->port;
  };

  // Each round either returns or sets the state for the next, and `p` never moves back. `url` must
  // start empty because components are appended to. After a failure it is partly filled, and
  // parse_url replaces it with the error.
  State state = State::scheme_start;
  std::size_t p = 0;
  const auto begin_query = [&] {  // at a '?'
    url.query.emplace();
    state = State::query;
    ++p;
  };
  const auto begin_fragment = [&] {  // at a '#'
    url.fragment.emplace();
    state = State::fragment;
    ++p;
  };
  // Goes on from the base's path and query: a query or a fragment follows them; anything else
  // drops the query and goes on in the path once `trim_path` has cut the base's. False at the end
  // of the input: the address is complete.
  const auto continue_from_base = [&](int c, const auto& trim_path) {
    url.path = base->path;
    url.query = base->query;
    if (c == '?') {
      begin_query();
    } else if (c == '#') {
      begin_fragment();
    } else if (c != eof) {
      url.query.reset();
      trim_path();
      state = State::path;
    } else {
      return false;
    }
    return true;
  };
  // npos means that nothing of the segment has been written yet. It is reset after each segment,
  // so a segment is judged by its own text only.
  std::size_t segment_start = std::string::npos;  // where the current path segment's '/' stands

  for (;;) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start: {
        // The breaks below that find no scheme leave `p` at 0, so the text is read again as a
        // relative reference. "a/b" ends up here because the scan stops at '/' and not at ':'.
        state = State::no_scheme;
        if (!is_alpha(c)) break;
        std::size_t j = 1;
        while (j < n && (is_alpha(at(j)) || is_digit(at(j)) || at(j) == '+' || at(j) == '-' || at(j) == '.')) ++j;
        if (at(j) != ':') break;
        std::string scheme(s.substr(0, j));
        for (char& ch : scheme) ch = ascii_lower(ch);
        set_scheme(scheme);
        p = j + 1;
        if (file) {
          state = State::file;
        } else if (special && base && base->scheme == url.scheme) {
          state = State::special_relative_or_authority;
        } else if (special) {
          state = State::special_authority_slashes;
        } else if (at(p) == '/') {
          state = State::path_or_authority;
          ++p;
        } else {
          // No slash follows a scheme that is not special, as in "mailto:a": the rest is plain
          // text without segments.
          url.opaque_path = true;
          state = State::opaque_path;
        }
        break;
      }

      case State::no_scheme:
        // A reference without a scheme needs a base. A base with an opaque path has no segments to
        // resolve against, so it accepts a fragment only: against "mailto:a", "#f" works and "b"
        // fails.
        if (!base || (base->opaque_path && c != '#')) return invalid;
        if (base->opaque_path) {
          set_scheme(base->scheme);
          url.path = base->path;
          url.opaque_path = true;
          url.query = base->query;
          begin_fragment();
        } else {
          state = base->scheme == "file" ? State::file : State::relative;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          p += 2;
        } else {
          state = State::relative;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
          ++p;
        } else {
          // The slash already passed is not lost, because the path state writes one before each
          // segment: "x:/a" gets the path "/a".
          state = State::path;
        }
        break;

      case State::relative:
        set_scheme(base->scheme);
        if (c == '/' || (special && c == '\\')) {
          state = State::relative_slash;
          ++p;
          break;
        }
        copy_authority();
        if (!continue_from_base(c, [&] { shorten_path(url); })) return std::nullopt;
        break;

      case State::relative_slash:
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else if (c == '/') {
          state = State::authority;
          ++p;
        } else {
          copy_authority();
          state = State::path;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && at(p + 1) == '/') p += 2;
        break;

      case State::special_authority_ignore_slashes:
        while (at(p) == '/' || at(p) == '\\') ++p;
        state = State::authority;
        break;

      case State::authority: {
        const std::size_t end = scan(s, p, stop);
        const std::string_view authority = s.substr(p, end - p);
        const std::size_t at_sign = authority.rfind('@');
        if (at_sign != std::string_view::npos) {
          // Earlier '@' signs belong to the user information and are encoded.
          const std::string_view userinfo = authority.substr(0, at_sign);
          const std::size_t colon = userinfo.find(':');
          // The first colon divides name and password, and later ones are encoded: "a:b:c" gives
          // the password "b%3Ac". Without a colon, substr up to npos takes the whole text as the
          // name.
          append_encoded(url.username, userinfo.substr(0, colon), userinfo_set);
          if (colon != std::string_view::npos) append_encoded(url.password, userinfo.substr(colon + 1), userinfo_set);
          if (at_sign + 1 == authority.size()) return invalid;
          p += at_sign + 1;
        }
        state = State::host;
        break;
      }

      case State::host: {
        std::size_t j = p;
        // Colons inside brackets belong to an IPv6 address. In "[::1]:80" the '[' sets the flag,
        // the two colons are passed over, ']' clears it, and the next colon ends the host.
        for (bool inside_brackets = false;; ++j) {
          j = scan(s, j, stop | k_host_delimiter);
          if (j == n || (class_of(s[j]) & stop) || (s[j] == ':' && !inside_brackets)) break;
          if (s[j] != ':') inside_brackets = s[j] == '[';
        }
        const std::string_view buffer = s.substr(p, j - p);
        if (at(j) == ':') {
          // A port without a host is refused for all schemes; an empty host with no port is
          // refused only for special ones.
          if (buffer.empty()) return invalid;
          state = State::port;
          p = j + 1;
        } else {
          if (special && buffer.empty()) return invalid;
          state = State::path_start;
          p = j;
        }
        auto host = parse_host(buffer, !special);
        if (!host) return host.error();
        url.host = std::move(*host);
        break;
      }

      case State::port: {
        std::size_t j = p;
        std::uint32_t value = 0;
        for (; is_digit(at(j)); ++j) {
          value = value * 10 + (at(j) - '0');
          // Tested after each digit, so `value` cannot overflow however many digits follow.
          // Leading zeros do no harm.
          if (value > 65535) return invalid;
        }
        if (j < n && !(class_of(s[j]) & stop)) return invalid;
        if (j > p && default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
        state = State::path_start;
        p = j;
        break;
      }

      case State::file:
        set_scheme("file");
        url.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
          ++p;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          const auto trim_path = [&] {
            // A reference that starts with its own drive replaces the whole base path; otherwise
            // only the last segment goes.
            if (!starts_with_windows_drive_letter(s.substr(p)))
              shorten_path(url);
            else
              url.path.clear();
          };
          if (!continue_from_base(c, trim_path)) return std::nullopt;
        } else {
          state = State::path;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
          ++p;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(s.substr(p)) && first_segment_is_drive(base->path))
              url.path.append(base->path, 0, 3);
          }
          state = State::path;
        }
        break;

      case State::file_host: {
        const std::size_t j = scan(s, p, k_end | k_backslash);
        const std::string_view buffer = s.substr(p, j - p);
        p = j;
        if (is_windows_drive_letter(buffer)) {
          // The drive letter stays the first path segment being read.
          segment_start = url.path.size();
          url.path += '/';
          url.path += buffer;
          state = State::path;
        } else {
          state = State::path_start;
          if (!buffer.empty()) {
            auto host = parse_host(buffer, false);
            if (!host) return host.error();
            // "localhost" means the same as no host in a file URL, so both are stored as the empty
            // host.
            url.host = *host == "localhost" ? std::string() : std::move(*host);
          }
        }
        break;
      }

      case State::path_start:
        if (special) {
          state = State::path;
          if (c == '/' || c == '\\') ++p;
        } else if (c == '?') {
          begin_query();
        } else if (c == '#') {
          begin_fragment();
        } else if (c != eof) {
          state = State::path;
          if (c == '/') ++p;
        } else {
          return std::nullopt;
        }
        break;

      // Reads one segment per round, writes it after its own '/', and then looks at the encoded
      // text to see whether it is a dot segment or a drive.
      case State::path: {
        const std::size_t j = scan(s, p, stop);
        if (j > p) {
          if (url.path.empty()) {
            // Looks ahead to the end of the whole path, so one reservation covers the segments
            // still to come unless encoding makes them longer.
            std::size_t end = j;
            while (end < n && s[end] != '?' && s[end] != '#') ++end;
            url.path.reserve(end - p + 1);
          }
          if (segment_start == std::string::npos) {
            segment_start = url.path.size();
            url.path += '/';
          }
          append_encoded(url.path, s.substr(p, j - p), path_set);
        }
        p = j;
        const int t = at(p);
        const bool slash = t == '/' || (special && t == '\\');
        if (segment_start == std::string::npos) {
          url.path += '/';  // an empty segment
        } else {
          const std::string_view segment = std::string_view(url.path).substr(segment_start + 1);
          if (is_double_dot(segment)) {
            url.path.resize(segment_start);
            shorten_path(url);
            // After a dot segment at the very end the path must still end in a slash: "/a/b/.."
            // gives "/a/", whereas in "/a/b/../c" the slash comes with the next segment and the
            // result is "/a/c".
            if (!slash) url.path += '/';
          } else if (is_single_dot(segment)) {
            url.path.resize(segment_start);
            if (!slash) url.path += '/';
          } else if (file && segment_start == 0 && is_windows_drive_letter(segment)) {
            // Only the first segment can be a drive. The path is then exactly "/C|" or "/C:", so
            // index 2 is the separator.
            url.path[2] = ':';
          }
        }
        segment_start = std::string::npos;
        if (t == eof) return std::nullopt;
        if (t == '?')
          begin_query();
        else if (t == '#')
          begin_fragment();
        else
          ++p;
        break;
      }

      // Text without segments: slashes and dots are kept as written, and only the bytes of c0_set
      // are encoded.
      case State::opaque_path: {
        std::size_t j = p;
        while (j < n && s[j] != '?' && s[j] != '#') ++j;
        std::string_view text = s.substr(p, j - p);
        // A space right before '?' or '#' is encoded so that it survives serialising.
        const bool trailing_space = j < n && !text.empty() && text.back() == ' ';
        if (trailing_space) text.remove_suffix(1);
        append_encoded(url.path, text, c0_set);
        if (trailing_space) url.path += "%20";
        p = j;
        if (p == n) return std::nullopt;
        if (s[p] == '?')
          begin_query();
        else
          begin_fragment();
        break;
      }

      case State::query: {
        // Only '#' ends the query; further '?' characters belong to it.
        std::size_t j = s.find('#', p);
        if (j == std::string_view::npos) j = n;
        append_encoded(*url.query, s.substr(p, j - p), special ? special_query_set : query_set);
        if (j == n) return std::nullopt;
        p = j;
        begin_fragment();
        break;
      }

      case State::fragment:
        append_encoded(*url.fragment, s.substr(p), fragment_set);
        return std::nullopt;
    }
  }
}

}  // namespace

// The Url inside `result` is filled in place and replaced by the error on failure. `scratch` is
// declared here because the preprocessed text may point into it for the whole parse.
std::expected<Url, UrlFailure> parse_url(std::string_view input, const Url* base) {
  std::string scratch;
  std::expected<Url, UrlFailure> result;
  if (const auto failure = parse_into(*result, preprocess(input, scratch), base)) result = std::unexpected(*failure);
  return result;
}

// ---- serialising ----

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out;
  // The 16 covers the separators: ':', "//", the ':' and '@' of the user information, a port such
  // as ":65535", '?' and '#' come to 13 at most.
  out.reserve(scheme.size() + username.size() + password.size() + (host ? host->size() : 0) + path.size() +
              (query ? query->size() : 0) + (fragment ? fragment->size() : 0) + 16);
  out += scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.starts_with("//")) {
    out += "/.";  // keeps the empty first segment from reading as a host
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::protocol() const { return scheme + ':'; }

std::string Url::hostname() const { return host.value_or(std::string()); }

std::string Url::host_and_port() const {
  if (!host) return {};
  return port ? *host + ':' + std::to_string(*port) : *host;
}

std::string Url::pathname() const { return path; }

// An empty query gives an empty string here, as an absent one does, although href still writes its
// '?'. hash treats an empty fragment the same way.
std::string Url::search() const { return query && !query->empty() ? '?' + *query : std::string(); }

std::string Url::hash() const { return fragment && !fragment->empty() ? '#' + *fragment : std::string(); }

// A blob URL takes its origin from the URL in its path, and only for http and https, so the
// recursion goes one level deep. Schemes that are not special, and file, give the text "null".
std::string Url::origin() const {
  if (scheme == "blob") {
    const auto inner = parse_url(pathname());
    return inner && (inner->scheme == "http" || inner->scheme == "https") ? inner->origin() : "null";
  }
  if (!special() || scheme == "file") return "null";
  return scheme + "://" + host_and_port();
}

// Name and value must match in the same pair, and a repeated name is tried at each place it
// occurs.
bool has_form_pair(std::string_view query, std::string_view name, std::string_view value) {
  return std::ranges::any_of(query_pairs(query), [&](QueryPair pair) {
    return form_decodes_to(pair.name, name) && form_decodes_to(pair.value, value);
  });
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // One more than the number of '&' is an upper limit, since empty pieces produce no pair.
  pairs.reserve(static_cast<std::size_t>(std::count(query.begin(), query.end(), '&')) + 1);
  for (const QueryPair pair : query_pairs(query)) pairs.emplace_back(form_decode(pair.name), form_decode(pair.value));
  return pairs;
}

// The reverse of parse_form_urlencoded for valid UTF-8: a space becomes '+' and a real plus "%2B",
// so the two stay distinct. Pairs keep their order, and duplicates are kept too.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  const auto append = [](std::string& out, std::string_view text) {
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' || b == '-' ||
          b == '.' || b == '_') {
        out += c;
      } else if (b == ' ') {
        out += '+';
      } else {
        const char escape[3] = {'%', hex_upper[b >> 4], hex_upper[b & 15]};
        out.append(escape, 3);
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : pairs) {
    // A pair always writes its '=', even with an empty name and value, so `out` is empty only
    // before the first one.
    if (!out.empty()) out += '&';
    append(out, name);
    out += '=';
    append(out, value);
  }
  return out;
}

}  // namespace qv
