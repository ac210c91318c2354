// Text helpers for UTF-8 strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Removes Unicode White_Space characters from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Replaces every ill-formed UTF-8 sequence with U+FFFD (maximal subparts, as web browsers decode).
std::string repair_utf8(std::string_view text);

// Text of at most `limit` bytes stays as it is; a longer text is cut at the last character
// boundary not above the limit and gets "…" appended (so up to limit + 3 bytes).
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit);

// One line for a log: UTF-8 repaired; CR, LF, tab, other C0 and C1 controls, DEL, U+2028 and
// U+2029 written as escapes ("\n", "\r", "\t", "\u001b" ...).
std::string one_line(std::string_view text);

}  // namespace qv
