/*
 * Turns the JSON text of a push service answer into typed records and stops with a German message
 * at the first value that does not fit. The caller's shape is used twice: it tells the parser
 * which keys count, then sets the order in which the values are picked, by key from an object or
 * by position from an array. Both forms go through the same field readers, so their type rules
 * cannot differ. A record is returned only after its last value was read, so a half-filled one
 * never gets out.
 */
#include "push/records.hpp"

#include <limits>
#include <vector>

namespace qv {
namespace {

// The order is binding: it is the array form's order, and read_tray_field takes indexes 0 to 2 as
// counts and 3 and 4 as texts.
constexpr std::array<std::string_view, 5> tray_keys{"mailbox_unread", "arena_invitations", "assignments_open",
                                                    "daily_state", "daily_target_path"};

constexpr std::array<JsonField, 5> tray_fields{
    JsonField{tray_keys[0]}, JsonField{tray_keys[1]}, JsonField{tray_keys[2]}, JsonField{tray_keys[3]},
    JsonField{tray_keys[4]}};
const JsonShape tray_shape{tray_fields};
// Only the address of the event shape is taken, so it does not matter which of the two globals is
// initialised first.
const JsonShape events_shape{.every_item = &windows_push_event_shape};

std::string field_error(std::string_view key, std::string_view expected) {
  return "Das Feld \"" + std::string(key) + "\" muss " + std::string(expected) + " sein.";
}

std::expected<void, std::string> read_tray_field(WindowsTrayStatus& status, std::size_t index, const Json& value) {
  const std::string_view key = tray_keys[index];
  if (index < 3) {
    // Integers only: a float, however whole, is the wrong type.
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
      return std::unexpected(field_error(key, "eine ganze Zahl von 0 bis 4294967295"));
    }
    // Known not to be negative here, so the unsigned read keeps the value. The 64-bit comparison
    // comes before the cast: 4294967295 passes, while 4294967296 is refused instead of wrapping to
    // 0.
    const auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(field_error(key, "eine ganze Zahl von 0 bis 4294967295"));
    }
    // Same order as the first three tray keys, so index 1 writes arena_invitations.
    std::uint32_t* counts[] = {&status.mailbox_unread, &status.arena_invitations, &status.assignments_open};
    *counts[index] = static_cast<std::uint32_t>(number);
    return {};
  }
  if (!value.is_string()) return std::unexpected(field_error(key, "ein Text"));
  (index == 3 ? status.daily_state : status.daily_target_path) = value.get<std::string>();
  return {};
}

// The literals serve as lookup keys and in error texts, and outlive the views that
// read_service_answer puts into its field list.
std::string_view field_name(AnswerField field) {
  switch (field) {
    case AnswerField::success:
      return "success";
    case AnswerField::token:
      return "token";
    case AnswerField::message:
      return "message";
    case AnswerField::tray:
      return "tray";
    case AnswerField::events:
      return "events";
  }
  return "";
}

std::expected<void, std::string> read_answer_field(ServiceAnswer& answer, AnswerField field, const Json& value) {
  const std::string_view key = field_name(field);
  if (field == AnswerField::success) {
    if (!value.is_boolean()) return std::unexpected(field_error(key, "ein Wahrheitswert"));
    answer.success = value.get<bool>();
    return {};
  }
  // Null leaves the optional empty, just as a missing key does. `success` is handled above this
  // line, so a null there is a type error.
  if (value.is_null()) return {};
  if (field == AnswerField::tray) {
    auto tray = read_tray_status(value);
    if (!tray) return std::unexpected("Ungültiger Tray-Status: " + tray.error());
    answer.tray = std::move(*tray);
    return {};
  }
  if (field == AnswerField::events) {
    auto events = read_windows_push_events(value);
    if (!events) return std::unexpected(events.error());
    answer.events = std::move(*events);
    return {};
  }
  if (!value.is_string()) return std::unexpected(field_error(key, "ein Text"));
  (field == AnswerField::token ? answer.token : answer.message) = value.get<std::string>();
  return {};
}

}  // namespace

std::expected<WindowsTrayStatus, std::string> read_tray_status(const Json& value) {
  WindowsTrayStatus status;
  if (value.is_array()) {
    // Checked before the loop, which uses the position as an index into the tray keys. Fewer
    // values are fine: [3, 0] sets mailbox_unread to 3 and leaves the last three fields at their
    // defaults.
    if (value.size() > tray_keys.size()) {
      return std::unexpected(std::string("Der Tray-Status hat mehr als fünf Werte."));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto read = read_tray_field(status, i, value[i]); !read) return std::unexpected(read.error());
    }
    return status;
  }
  if (!value.is_object()) return std::unexpected(std::string("Der Tray-Status ist kein JSON-Objekt."));
  for (std::size_t i = 0; i < tray_keys.size(); ++i) {
    const auto found = value.find(tray_keys[i]);
    if (found == value.end()) continue;
    if (auto read = read_tray_field(status, i, *found); !read) return std::unexpected(read.error());
  }
  return status;
}

std::expected<ServiceAnswer, std::string> read_service_answer(std::string_view body,
                                                              std::span<const AnswerField> shape) {
  // Only the shape's keys are read; anything else the service adds is skipped, whatever it holds.
  std::vector<JsonField> fields;
  fields.reserve(shape.size());
  for (const AnswerField field : shape) {
    // Tray and events bring a nested shape for their own keys; the other fields are plain values
    // and have none.
    const JsonShape* value_shape = field == AnswerField::tray     ? &tray_shape
                                   : field == AnswerField::events ? &events_shape
                                                                  : nullptr;
    fields.push_back({field_name(field), value_shape});
  }
  auto parsed = parse_json_shaped(body, JsonShape{fields});
  if (!parsed) return std::unexpected(parsed.error());
  ServiceAnswer answer;
  if (parsed->is_array()) {
    // Unlike the tray's array, this one may not be shorter, so absent values have to be null: for
    // the exchange shape [true, null, null] is a success without token or message, and [true] is
    // refused.
    if (parsed->size() != shape.size()) {
      return std::unexpected("Die Antwort muss genau " + std::to_string(shape.size()) + " Werte haben.");
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
      if (auto read = read_answer_field(answer, shape[i], (*parsed)[i]); !read) return std::unexpected(read.error());
    }
    return answer;
  }
  if (!parsed->is_object()) return std::unexpected(std::string("Die Antwort ist kein JSON-Objekt."));
  for (const AnswerField field : shape) {
    const auto found = parsed->find(field_name(field));
    if (found == parsed->end()) {
      if (field == AnswerField::success) return std::unexpected(std::string("Das Feld \"success\" fehlt."));
      continue;
    }
    if (auto read = read_answer_field(answer, field, *found); !read) return std::unexpected(read.error());
  }
  return answer;
}

}  // namespace qv
