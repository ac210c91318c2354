// Strict JSON reading and safe JSON writing.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv {

using Json = nlohmann::json;

inline constexpr int max_json_depth = 128;

// Reads one JSON text. A duplicate key at any level, nesting deeper than 128 levels, trailing
// content or invalid UTF-8 makes the text invalid. Integers stay integers, `1.0` stays a float.
std::expected<Json, std::string> parse_json_strict(std::string_view text);

// As parse_json_strict, except that a key given twice keeps its last value.
std::expected<Json, std::string> parse_json_last_key_wins(std::string_view text);

// Compact serialisation; invalid UTF-8 in strings is replaced by U+FFFD, never thrown.
std::string dump_json(const Json& value);

// As dump_json, but safe to embed in a script or an HTML script element:
// "<", U+2028 and U+2029 are written as \u003c, \u2028 and \u2029.
std::string dump_json_for_script(const Json& value);
// The same escapes for JSON text written otherwise.
std::string script_safe_json(std::string_view json_text);

}  // namespace qv
