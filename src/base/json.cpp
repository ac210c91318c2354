#include "base/json.hpp"

#include <vector>

namespace qv {
namespace {

// Builds the value itself so that duplicate keys and depth are checked while reading.
struct StrictBuilder {
  Json root;
  std::vector<Json*> stack;
  std::string pending_key;
  std::string error;
  bool duplicates_allowed = false;

  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }

  bool put(Json&& value) {
    if (stack.empty()) {
      root = std::move(value);
      return true;
    }
    Json& parent = *stack.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
    } else {
      parent[pending_key] = std::move(value);
    }
    return true;
  }

  bool open(Json&& container) {
    if (stack.size() >= static_cast<std::size_t>(max_json_depth)) {
      return fail("JSON ist tiefer als 128 Ebenen verschachtelt.");
    }
    if (stack.empty()) {
      root = std::move(container);
      stack.push_back(&root);
      return true;
    }
    Json& parent = *stack.back();
    Json* child = nullptr;
    if (parent.is_array()) {
      parent.push_back(std::move(container));
      child = &parent.back();
    } else {
      child = &(parent[pending_key] = std::move(container));
    }
    stack.push_back(child);
    return true;
  }

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return fail("JSON enthält Binärdaten."); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(Json::string_t& k) {
    if (!duplicates_allowed && stack.back()->contains(k)) return fail("JSON enthält den Schlüssel \"" + k + "\" doppelt.");
    pending_key = std::move(k);
    return true;
  }
  bool end_object() {
    stack.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    stack.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    return fail("Ungültiges JSON an Position " + std::to_string(position) + ".");
  }
};

std::expected<Json, std::string> parse_with(std::string_view text, bool duplicates_allowed) {
  StrictBuilder builder;
  builder.duplicates_allowed = duplicates_allowed;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::unexpected(builder.error.empty() ? std::string("Ungültiges JSON.") : builder.error);
  return std::move(builder.root);
}

}  // namespace

std::expected<Json, std::string> parse_json_strict(std::string_view text) { return parse_with(text, false); }

std::expected<Json, std::string> parse_json_last_key_wins(std::string_view text) { return parse_with(text, true); }

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json_for_script(const Json& value) { return script_safe_json(dump_json(value)); }

std::string script_safe_json(std::string_view plain) {
  std::string out;
  out.reserve(plain.size() + 16);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const char c = plain[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '\xE2' && i + 2 < plain.size() && plain[i + 1] == '\x80' &&
               (plain[i + 2] == '\xA8' || plain[i + 2] == '\xA9')) {
      out += plain[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace qv
