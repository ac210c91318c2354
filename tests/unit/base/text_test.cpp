/*
 * Checks the text helpers on UTF-8 bytes: trimming, repair, cutting at a byte limit, log escaping,
 * decoding and ASCII case. Most tests walk a table of inputs and expected outputs and print the
 * input when a row fails. Malformed sequences recur across the repair and decoding tables, so both
 * helpers are held to the same count of replacements per bad sequence.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(Text, TrimsUnicodeWhiteSpace) {
  const Case cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xC2\xA0x\xC2\x85", "x"},                         // U+00A0, U+0085
      {"\xE3\x80\x80x\xE2\x80\xAF", "x"},                 // U+3000, U+202F
      {"\xE2\x80\xA8\xE2\x80\x8Ax\xE1\x9A\x80", "x"},     // U+2028, U+200A, U+1680
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                 // U+200B is not White_Space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                 // nor is the BOM
      {" \xff ", "\xff"},                                 // invalid bytes are kept
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::trim_unicode_whitespace(c.input), c.expected) << c.input;
}

TEST(Text, RepairsUtf8WithReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Adjacent literals such as "a\xff" "b" are split because a hex escape takes as many hex digits
  // as follow, and b is one.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xBC", "\xC3\xBC"},
      {"a\xff" "b", "a" + fffd + "b"},
      {"\xC0\xAF", fffd + fffd},                          // overlong form
      {"\xED\xA0\x80", fffd + fffd + fffd},               // surrogate
      {"\xE2\x82", fffd},                                 // truncated: one maximal subpart
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},    // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xE2\x82x", fffd + "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::repair_utf8(c.input), c.expected) << c.input;
    // Repair has to yield valid text for each row, including those whose input is already valid.
    EXPECT_TRUE(qv::is_valid_utf8(qv::repair_utf8(c.input)));
  }
  EXPECT_FALSE(qv::is_valid_utf8("\xC0\xAF"));
}

TEST(Text, TruncatesAtACharacterBoundaryWithEllipsis) {
  struct T {
    std::string input;
    std::size_t limit;
    std::string expected;
  };
  // The limit counts bytes kept from the input and leaves out the ellipsis. In "aüb" the ü takes
  // bytes 1 and 2, so a limit of 2 falls back to 1 and gives "a" plus three ellipsis bytes, which
  // is longer than the limit.
  const T cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\xE2\x80\xA6"},
      {"", 0, ""},
      {"a", 0, "\xE2\x80\xA6"},
      {"a\xC3\xBC" "b", 2, "a\xE2\x80\xA6"},             // would split ü
      {"a\xC3\xBC" "b", 3, "a\xC3\xBC\xE2\x80\xA6"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7, "\xF0\x9F\x98\x80\xE2\x80\xA6"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::truncate_with_ellipsis(c.input, c.limit), c.expected) << c.input;
}

TEST(Text, PrefixEndsOnACharacterBoundary) {
  struct T {
    std::string input;
    std::size_t limit;
    std::string expected;
  };
  // The cut follows the same rule as above but adds nothing. When even the first character does
  // not fit, as with 3 bytes of a four-byte one, the result is empty.
  const T cases[] = {
      {"abc", 5, "abc"},
      {"abcd", 3, "abc"},
      {"a\xC3\xBC" "b", 2, "a"},
      {"a\xC3\xBC" "b", 3, "a\xC3\xBC"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7, "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98\x80", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::utf8_prefix(c.input, c.limit), c.expected) << c.input;
}

TEST(Text, MakesOneLineForLogs) {
  const Case cases[] = {
      {"plain Ä", "plain Ä"},
      {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {"esc\x1b[31m", "esc\\u001b[31m"},
      {"del\x7f", "del\\u007f"},
      {"c1\xC2\x85", "c1\\u0085"},
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
      {"bad\xff", "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::one_line(c.input), c.expected) << c.input;
}

TEST(Text, DecodesOneCodePointAndSkipsTheMaximalSubpartOfABadOne) {
  constexpr char32_t bad = qv::invalid_code_point;
  struct T {
    std::string input;
    std::vector<char32_t> code_points;
    std::vector<std::size_t> ends;  // byte offset after each step
  };
  const T cases[] = {
      {"a", {U'a'}, {1}},
      {"\xC3\xBC!", {0xFC, U'!'}, {2, 3}},
      {"\xE2\x80\xA8", {0x2028}, {3}},
      {"\xF0\x9F\x98\x80", {0x1F600}, {4}},
      {"\xC0\xAF", {bad, bad}, {1, 2}},               // overlong lead byte
      {"\xE0\x80\xAF", {bad, bad, bad}, {1, 2, 3}},  // overlong three-byte form
      {"\xED\xA0\x80", {bad, bad, bad}, {1, 2, 3}},  // surrogate
      {"\xE2\x82x", {bad, U'x'}, {2, 3}},             // truncated: one subpart
      {"\xF0\x9F\x98", {bad}, {3}},                  // cut off at the end
      {"\xF4\x90\x80\x80", {bad, bad, bad, bad}, {1, 2, 3, 4}},
      {"\x80", {bad}, {1}},
  };
  for (const auto& c : cases) {
    std::vector<char32_t> code_points;
    std::vector<std::size_t> ends;
    // The loop has no step of its own: the decoder moves i forward, and must do so on bad bytes
    // too or the loop would not end. For E2 82 x the first call yields the invalid marker with i
    // at 2, the second yields x with i at 3.
    for (std::size_t i = 0; i < c.input.size();) {
      code_points.push_back(qv::decode_utf8_at(c.input, i));
      ends.push_back(i);
    }
    EXPECT_EQ(code_points, c.code_points) << c.input;
    EXPECT_EQ(ends, c.ends) << c.input;
  }
}

TEST(Text, KnowsTheWhiteSpaceProperty) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029,
                     0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(qv::is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Many of these sit right beside a white space range: 0x08 and 0x0E around tab to carriage
  // return, 0x1FFF and 0x200B around U+2000 to U+200A. 0x110000 lies past the last code point.
  for (char32_t c : {0x00, 0x08, 0x0E, 0x1C, 0x1F, 0x21, 0x84, 0x180E, 0x200B, 0x200C, 0x2060, 0xFEFF, 0x1FFF, 0x200B,
                     0x3001, 0x110000}) {
    EXPECT_FALSE(qv::is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_FALSE(qv::is_unicode_white_space(qv::invalid_code_point));
}

TEST(Text, LowerCasesAsciiLettersOnly) {
  // The characters @ [ ` { are the direct neighbours of the two letter ranges, so a bound that is
  // off by one shows here.
  EXPECT_EQ(qv::ascii_lowercase("AZaz@[`{09-\xC3\x84\xC3\xA4"), "azaz@[`{09-\xC3\x84\xC3\xA4");
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char expected = b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c;
    EXPECT_EQ(qv::ascii_lower(c), expected) << b;
  }
  struct T {
    std::string a, b;
    bool equal;
  };
  // '@' and '`' differ only in bit 0x20, as do '[' and '{'. A comparison that merely ignored that
  // bit would call them equal.
  const T cases[] = {
      {"QuenToriva", "quentoriva", true}, {"AUTHORIZATION", "authorization", true}, {"", "", true},
      {"Cookie", "Cookies", false},       {"\xC3\x84", "\xC3\xA4", false},        {"@", "`", false},
      {"[", "{", false},
  };
  for (const auto& c : cases) {
    // Both argument orders are tried, so the shorter text stands once on each side.
    EXPECT_EQ(qv::ascii_iequals(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(qv::ascii_iequals(c.b, c.a), c.equal) << c.b << " " << c.a;
  }
}

}  // namespace
