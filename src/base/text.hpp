// Text helpers for UTF-8 strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// The value of a hexadecimal digit (either case), or -1 for any other byte or for -1.
constexpr int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  const int lower = c | 0x20;
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}
constexpr bool is_hex_digit(char c) { return hex_value(static_cast<unsigned char>(c)) >= 0; }

// What decode_utf8_at gives for an ill-formed sequence.
inline constexpr char32_t invalid_code_point = 0xFFFFFFFF;

// Decodes the code point at byte `i` following the WHATWG UTF-8 decoder and advances `i` past it;
// for an ill-formed sequence advances past its maximal subpart and gives invalid_code_point.
// `i` must be below text.size().
char32_t decode_utf8_at(std::string_view text, std::size_t& i);

// Unicode White_Space.
bool is_unicode_white_space(char32_t c);

// 'A'..'Z' to 'a'..'z'; every other byte as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lowercase(std::string_view text);
// Equal when ASCII letters are compared without regard to case.
bool ascii_iequals(std::string_view a, std::string_view b);

// Removes Unicode White_Space characters from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Replaces every ill-formed UTF-8 sequence with U+FFFD (maximal subparts, as web browsers decode).
std::string repair_utf8(std::string_view text);

// What a desktop shows of a text: UTF-8 repaired; NUL and every other C0 control but tab and line
// feed, DEL and the C1 controls removed.
std::string without_control_characters(std::string_view text);

// The longest start of the text of at most `limit` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

// Text of at most `limit` bytes stays as it is; a longer text is cut at the last character
// boundary not above the limit and gets "…" appended (so up to limit + 3 bytes).
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit);

// One line for a log: UTF-8 repaired; CR, LF, tab, other C0 and C1 controls, DEL, U+2028 and
// U+2029 written as escapes ("\n", "\r", "\t", "\u001b" ...).
std::string one_line(std::string_view text);

}  // namespace qv
