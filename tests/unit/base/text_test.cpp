#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
