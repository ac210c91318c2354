/*
 * Decodes, checks, trims, cuts and cleans UTF-8 text, largely on top of decode_utf8_at. That
 * function moves the index by at least one byte per call, so the loops built on it end on any
 * input, and ill-formed bytes show up as invalid_code_point. The functions that clean text for
 * display or logs repair it first, so their own decoding meets only well-formed input.
 */
#include "base/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace qv {

char32_t decode_utf8_at(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t needed = 0;
  char32_t cp = 0;
  // Bounds for the first continuation byte, narrowed below to refuse overlong forms (E0, F0),
  // surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lower = 0x80, upper = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    needed = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (b0 == 0xE0) lower = 0xA0;
    if (b0 == 0xED) upper = 0x9F;
    needed = 2;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (b0 == 0xF0) lower = 0x90;
    if (b0 == 0xF4) upper = 0x8F;
    needed = 3;
    cp = b0 & 0x07;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF cannot start a character.
    ++i;
    return invalid_code_point;
  }
  ++i;
  for (std::size_t k = 0; k < needed; ++k) {
    if (i >= s.size()) return invalid_code_point;
    const unsigned char b = byte(i);
    // The offending byte is not consumed and gets decoded afresh: E2 82 41 gives one invalid
    // result for the first two bytes, then 'A'.
    if (b < lower || b > upper) return invalid_code_point;
    lower = 0x80;
    upper = 0xBF;
    // Each continuation byte adds six bits: for E2 82 AC, cp goes from 2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    const char32_t c = decode_utf8_at(text, next);
    if (c == invalid_code_point || !is_unicode_white_space(c)) break;
    begin = next;
  }
  // Scan forward, remembering where the last non-white-space character ended.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    const char32_t c = decode_utf8_at(text, i);
    // An ill-formed sequence counts as text and is kept. For " a b " begin is 1, end becomes 2
    // after 'a', stays there over the space and becomes 4 after 'b', which leaves "a b".
    if (c == invalid_code_point || !is_unicode_white_space(c)) end = i;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (decode_utf8_at(text, i) == invalid_code_point) return false;
  }
  return true;
}

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    if (decode_utf8_at(text, i) == invalid_code_point) {
      // The replacement takes three bytes, so the result can be longer than the input.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::string without_control_characters(std::string_view text) {
  const std::string repaired = repair_utf8(text);
  std::string kept;
  kept.reserve(repaired.size());
  for (std::size_t i = 0; i < repaired.size();) {
    const std::size_t start = i;
    const char32_t c = decode_utf8_at(repaired, i);
    const bool control = (c < 0x20 && c != '\n' && c != '\t') || (c >= 0x7F && c <= 0x9F);
    if (!control) kept.append(repaired, start, i - start);
  }
  return kept;
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[cut] is the first byte left out; while it is a continuation byte, the cut would split a
  // character and moves back. For "a€" (61 E2 82 AC) and limit 2, cut goes from 2 to 1 and "a"
  // remains.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::string out(utf8_prefix(text, limit));
  out += "\xE2\x80\xA6";
  return out;
}

std::string one_line(std::string_view text) {
  const std::string repaired = repair_utf8(text);
  std::string out;
  out.reserve(repaired.size());
  std::size_t i = 0;
  while (i < repaired.size()) {
    const std::size_t start = i;
    const char32_t c = decode_utf8_at(repaired, i);
    switch (c) {
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      // The escape is six characters and a NUL, since the largest value that gets here is 0x2029.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out.append(repaired, start, i - start);
    }
  }
  return out;
}

}  // namespace qv
