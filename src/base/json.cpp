/*
 * Turns JSON text into a value tree by reacting to the parser's events, so that doubled keys,
 * depth and unwanted keys are dealt with in one pass. The parse functions differ just in what they
 * hand to parse_with, which runs a fresh StrictBuilder for each text. Its stack holds the open
 * containers that are kept; key() notes where the next value belongs, and put() or open() stores
 * it there. The writing half serialises compactly and can then escape the result for scripts.
 */
#include "base/json.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace qv {
namespace {

// Builds the value itself so that duplicate keys and depth are checked while reading. With a shape,
// keys the shape does not name are skipped with their values, which are never built.
struct StrictBuilder {
  // The container pointer leads into the tree below root. It stays valid because a parent gets no
  // further element while its child is open, so its storage does not move.
  struct Frame {
    Json* container;
    const JsonShape* shape;  // null: read whole
  };

  Json root;
  std::vector<Frame> stack;
  const JsonShape* root_shape = nullptr;
  std::string pending_key;
  const JsonShape* pending_shape = nullptr;  // of the value after the last key
  bool skip_next = false;                    // the next value is skipped
  std::size_t skipping = 0;                  // open containers inside a skipped value
  std::size_t depth = 0;                     // open containers, skipped ones included
  std::string error;
  bool duplicates_allowed = false;

  // The first message wins; returning false makes the parser stop.
  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }

  // Whether the next value is part of a skipped one.
  bool skipped_scalar() {
    if (skipping > 0) return true;
    return std::exchange(skip_next, false);
  }

  // The shape of the next value of the innermost container.
  const JsonShape* child_shape() const {
    const Frame& parent = stack.back();
    if (!parent.container->is_array()) return pending_shape;
    if (parent.shape == nullptr) return nullptr;
    if (parent.shape->every_item != nullptr) return parent.shape->every_item;
    // Runs before the element is added, so the current size is its position: with two elements
    // stored, the next one takes fields[2]. Positions past the end of the list are read whole.
    const std::size_t index = parent.container->size();
    return index < parent.shape->fields.size() ? parent.shape->fields[index].shape : nullptr;
  }

  bool put(Json&& value) {
    if (skipped_scalar()) return true;
    if (stack.empty()) {
      root = std::move(value);
      return true;
    }
    Json& parent = *stack.back().container;
    if (parent.is_array()) {
      parent.push_back(std::move(value));
    } else {
      parent[pending_key] = std::move(value);
    }
    return true;
  }

  bool open(Json&& container) {
    // With 127 containers open one more is accepted; with 128 open the next one fails.
    if (depth >= static_cast<std::size_t>(max_json_depth)) {
      return fail("JSON ist tiefer als 128 Ebenen verschachtelt.");
    }
    ++depth;
    // For {"a":[[1]]} with "a" not named by the shape, the outer bracket uses up skip_next and
    // sets skipping to 1, and the inner one makes it 2. No frame is pushed, and the two closes
    // bring it back to 0.
    if (skipping > 0 || std::exchange(skip_next, false)) {
      ++skipping;
      return true;
    }
    if (stack.empty()) {
      root = std::move(container);
      stack.push_back({&root, root_shape});
      return true;
    }
    const JsonShape* shape = child_shape();
    Json& parent = *stack.back().container;
    Json* child = nullptr;
    if (parent.is_array()) {
      parent.push_back(std::move(container));
      child = &parent.back();
    } else {
      child = &(parent[pending_key] = std::move(container));
    }
    stack.push_back({child, shape});
    return true;
  }

  bool close() {
    --depth;
    // A skipped container never got a frame, so the stack must stay as it is.
    if (skipping > 0) {
      --skipping;
      return true;
    }
    stack.pop_back();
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
    if (skipping > 0) return true;
    const Frame& object = stack.back();
    pending_shape = nullptr;
    // This comes before the duplicate check, so a repeated unnamed key is passed over without an
    // error. A shape with no fields skips every key of an object.
    if (object.shape != nullptr) {
      const auto& fields = object.shape->fields;
      const auto field = std::ranges::find(fields, std::string_view(k), &JsonField::name);
      if (field == fields.end()) {
        skip_next = true;
        return true;
      }
      pending_shape = field->shape;
    }
    // Without this check the later value replaces the earlier one through parent[pending_key],
    // which is what the last-key-wins mode relies on.
    if (!duplicates_allowed && object.container->contains(k)) {
      return fail("JSON enthält den Schlüssel \"" + k + "\" doppelt.");
    }
    pending_key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    return fail("Ungültiges JSON an Position " + std::to_string(position) + ".");
  }
};

std::expected<Json, std::string> parse_with(std::string_view text, bool duplicates_allowed,
                                            const JsonShape* shape = nullptr) {
  StrictBuilder builder;
  builder.duplicates_allowed = duplicates_allowed;
  builder.root_shape = shape;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::unexpected(builder.error.empty() ? std::string("Ungültiges JSON.") : builder.error);
  // A member is not moved implicitly on return, so without std::move the whole tree would be
  // copied.
  return std::move(builder.root);
}

}  // namespace

std::expected<Json, std::string> parse_json_strict(std::string_view text) { return parse_with(text, false); }

std::expected<Json, std::string> parse_json_shaped(std::string_view text, const JsonShape& shape) {
  return parse_with(text, false, &shape);
}

std::expected<Json, std::string> parse_json_last_key_wins(std::string_view text) { return parse_with(text, true); }

std::string dump_json(const Json& value) {
  // -1 gives no line breaks or indentation; false leaves non-ASCII characters as UTF-8 bytes, the
  // form in which script_safe_json looks for the two separators.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json_for_script(const Json& value) { return script_safe_json(dump_json(value)); }

// In valid JSON, "<" and the two separators occur only inside strings, where the escape stands for
// the same character, so the parsed value does not change.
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
