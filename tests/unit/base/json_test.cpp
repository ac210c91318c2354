/*
 * Checks the strict parser, the parser that reads by a shape, and the two writers. The strict one
 * refuses repeated keys and nesting beyond 128 levels anywhere in the text; the shaped one
 * overlooks repeats in parts its shape does not name, but keeps the depth limit there. The shapes
 * are constants that point to one another, built from the innermost outwards. Writer results are
 * compared as exact text, since key order, number form and escapes are part of what is checked.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/german_numbers.hpp"

namespace {

// A depth of 3 gives "[[[]]]"; the innermost array is empty, so brackets are the only levels.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(StrictJson, RefusesDuplicateKeysAtEveryLevel) {
  // The repeats stand at the top, in a nested object and inside an array. In the last two both
  // values are equal, and the text is refused all the same.
  for (const char* text : {R"({"a":1,"a":2})", R"({"x":{"b":1,"b":1}})", R"([{"k":null,"k":null}])"}) {
    const auto parsed = qv::parse_json_strict(text);
    EXPECT_FALSE(parsed.has_value()) << text;
  }
  // The same key in sibling objects is fine.
  EXPECT_TRUE(qv::parse_json_strict(R"([{"a":1},{"a":2}])").has_value());
  EXPECT_TRUE(qv::parse_json_strict(R"({"a":{"a":1}})").has_value());
}

TEST(StrictJson, AllowsDepth128AndRefuses129) {
  EXPECT_TRUE(qv::parse_json_strict(nested_arrays(128)).has_value());
  EXPECT_FALSE(qv::parse_json_strict(nested_arrays(129)).has_value());
  // The limit holds for objects as for arrays: 129 opening keys around a 1.
  std::string objects;
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  objects += "1" + std::string(129, '}');
  EXPECT_FALSE(qv::parse_json_strict(objects).has_value());
}

// A record that reads "a" (an object with key "b") and "list" (each element an object with "c"),
// or in array form ["a"-value, "list"-value].
constexpr qv::JsonField inner_fields[] = {{"b"}};
// The key "b" has no shape of its own, which makes its value one that is read whole.
constexpr qv::JsonShape inner{inner_fields};
constexpr qv::JsonField item_fields[] = {{"c"}};
constexpr qv::JsonShape item{item_fields};
// Applies one shape to every element, however many the array holds.
constexpr qv::JsonShape list{.every_item = &item};
constexpr qv::JsonField record_fields[] = {{"a", &inner}, {"list", &list}};
// The order of the fields matters: in the array form position 0 is read as "a" and position 1 as
// "list".
constexpr qv::JsonShape record{record_fields};

TEST(ShapedJson, SkipsWhatTheRecordDoesNotReadAndRefusesRepeatsOfWhatItReads) {
  struct Case {
    std::string text;
    std::optional<std::string> read;  // the value as read, compact; none: invalid
  };
  // The object is one level and the arrays are 128 more. With 127 arrays the sum is 128, which the
  // table below expects to pass.
  const std::string deep_skipped = "{\"x\":" + nested_arrays(128) + "}";  // 129 levels
  const Case cases[] = {
      {R"({"x":{"k":1,"k":2},"a":{"b":1}})", R"({"a":{"b":1}})"},
      {R"({"x":1,"x":2})", "{}"},
      {R"({"a":{"b":1,"z":[{"q":1,"q":1}]},"list":[{"c":1,"d":{"e":1,"e":2}},{"c":2}]})",
       R"({"a":{"b":1},"list":[{"c":1},{"c":2}]})"},
      {R"({"a":1,"a":2})", std::nullopt},
      {R"({"a":{"b":1,"b":1}})", std::nullopt},
      {R"({"list":[{"c":1,"c":1}]})", std::nullopt},
      // The array form: positions take the fields' shapes.
      {R"([{"b":1,"y":{"k":1,"k":1}},[{"c":1,"x":0,"x":0}]])", R"([{"b":1},[{"c":1}]])"},
      {R"([{"b":1,"b":2}])", std::nullopt},
      // A value without a shape is read whole and strictly.
      {R"({"list":[{"c":{"k":1,"k":2}}]})", std::nullopt},
      {R"({"a":{"b":{"k":[1,{"m":null}]}}})", R"({"a":{"b":{"k":[1,{"m":null}]}}})"},
      // The depth limit counts skipped values too.
      {deep_skipped, std::nullopt},
      {"{\"x\":" + nested_arrays(127) + "}", "{}"},
      {R"({"x":{"k":1,"k":2})", std::nullopt},  // cut short
      {R"({"x":1} 2)", std::nullopt},
  };
  // A skipped key is absent from the result, so {"x":1,"x":2} reads as {}. Skipped parts must
  // still be well formed: text cut short or with something after the end is refused.
  for (const Case& c : cases) {
    const auto parsed = qv::parse_json_shaped(c.text, record);
    // Asserts that both sides agree on having a value, so the expected text below can be
    // dereferenced.
    ASSERT_EQ(parsed.has_value(), c.read.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(qv::dump_json(*parsed), *c.read) << c.text;
    }
  }
}

TEST(StrictJson, KeepsIntegersApartFromFloats) {
  // The big number is 2^64 - 1, the largest unsigned 64-bit value; read as a double it would lose
  // digits. The form decides the type: 1.0 and 1e2 are floats although their values are whole.
  const auto parsed = qv::parse_json_strict(R"({"i":1,"f":1.0,"n":-3,"big":18446744073709551615,"e":1e2})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE((*parsed)["i"].is_number_integer());
  EXPECT_FALSE((*parsed)["i"].is_number_float());
  EXPECT_TRUE((*parsed)["f"].is_number_float());
  EXPECT_TRUE((*parsed)["n"].is_number_integer());
  EXPECT_EQ((*parsed)["big"].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_TRUE((*parsed)["e"].is_number_float());
}

TEST(StrictJson, RefusesMalformedText) {
  // Among them are trailing commas, text after the end, a lone byte ff that is not UTF-8, and
  // single quotes.
  for (const char* text : {"", "{", "{\"a\":1,}", "[1 2]", "{} x", "\"\xff\"", "nul", "{'a':1}"}) {
    EXPECT_FALSE(qv::parse_json_strict(text).has_value()) << text;
  }
}

TEST(StrictJson, MessagesAreGerman) {
  const auto parsed = qv::parse_json_strict(R"({"a":1,"a":2})");
  ASSERT_FALSE(parsed.has_value());
  // Looks for one word, so the rest of the message may change freely.
  EXPECT_NE(parsed.error().find("doppelt"), std::string::npos);
}

TEST(JsonNumbers, ReadAndWrittenWithAPointUnderACommaLocale) {
  // Must live until the end of the test, as the comma locale is to be in force for both writing
  // and reading.
  const qv::test::GermanNumbers german;
  // Without the locale the test would pass with code that uses the locale's decimal sign, so its
  // absence is a failure.
  ASSERT_TRUE(german.active) << "scripts/setup generates de_DE.UTF-8";
  EXPECT_EQ(qv::dump_json(qv::Json{{"a", 0.5}, {"b", 23.5}, {"c", 1e-7}}), R"({"a":0.5,"b":23.5,"c":1e-07})");
  const auto parsed = qv::parse_json_strict("[0.5,2.25e1]");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)[0].get<double>(), 0.5);
  EXPECT_EQ((*parsed)[1].get<double>(), 22.5);
}

TEST(JsonWriter, ReplacesInvalidUtf8InsteadOfThrowing) {
  // The literal is split because "\xffb" would be read as one longer hex escape. The lone ff is no
  // valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD.
  qv::Json value = {{"text", std::string("a\xff" "b")}};
  std::string out;
  EXPECT_NO_THROW(out = qv::dump_json(value));
  EXPECT_EQ(out, "{\"text\":\"a\xEF\xBF\xBD" "b\"}");
}

TEST(JsonWriter, ScriptSafeFormEscapesScriptEndAndLineSeparators) {
  qv::Json value = {{"html", "</script><b>"}, {"ls", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c"}};
  // Escaping "<" is enough to keep "</script>" from ending a script element, so ">" stays as it
  // is. U+2028 and U+2029 are written as escapes because older JavaScript engines take them for
  // line ends inside strings.
  const std::string out = qv::dump_json_for_script(value);
  EXPECT_EQ(out.find('<'), std::string::npos);
  EXPECT_EQ(out.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_EQ(out.find("\xE2\x80\xA9"), std::string::npos);
  EXPECT_EQ(out, R"({"html":"\u003c/script>\u003cb>","ls":"a\u2028b\u2029c"})");
  // Still the same value when read back.
  EXPECT_EQ(qv::parse_json_strict(out).value(), value);
}

TEST(JsonWriter, WritesObjectKeysInByteOrder) {
  qv::Json value = {{"b", 1}, {"B", 2}, {"a", 3}, {"ab", 4}};
  // "B" is byte 42 hex and "a" is 61, so capitals come first; "a" precedes "ab" as its prefix. The
  // order of insertion does not matter.
  EXPECT_EQ(qv::dump_json(value), R"({"B":2,"a":3,"ab":4,"b":1})");
}

}  // namespace
