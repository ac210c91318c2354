// Strict JSON reading and safe JSON writing.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv {

using Json = nlohmann::json;

inline constexpr int max_json_depth = 128;

// Reads one JSON text. A duplicate key at any level, nesting deeper than 128 levels, trailing
// content or invalid UTF-8 makes the text invalid. Integers stay integers, `1.0` stays a float.
[[nodiscard]] std::expected<Json, std::string> parse_json_strict(std::string_view text);

// What a record reader takes of a value: in an object the keys of `fields` (each with the shape
// of its value), in an array the value at position i as fields[i] says, or every element as
// `every_item` says. A value without a shape (a null pointer) is read whole.
struct JsonShape;
struct JsonField {
  std::string_view name;
  const JsonShape* shape = nullptr;
};
struct JsonShape {
  std::span<const JsonField> fields{};
  const JsonShape* every_item = nullptr;
};

// As parse_json_strict, for a reader that takes only what `shape` names: in an object with a
// shape, a key it does not name is skipped together with its value, unread, whatever that holds
// (duplicate keys included); a key it names given twice makes the text invalid. The depth limit
// holds for skipped values too.
[[nodiscard]] std::expected<Json, std::string> parse_json_shaped(std::string_view text, const JsonShape& shape);

// As parse_json_strict, except that a key given twice keeps its last value.
[[nodiscard]] std::expected<Json, std::string> parse_json_last_key_wins(std::string_view text);

// Compact serialisation; invalid UTF-8 in strings is replaced by U+FFFD, never thrown.
std::string dump_json(const Json& value);

// As dump_json, but safe to embed in a script or an HTML script element:
// "<", U+2028 and U+2029 are written as \u003c, \u2028 and \u2029.
std::string dump_json_for_script(const Json& value);
// The same escapes for JSON text written otherwise.
std::string script_safe_json(std::string_view json_text);

}  // namespace qv
