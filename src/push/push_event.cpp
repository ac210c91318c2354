/*
 * Converts push events between JSON and their structs, for single events, event lists and snooze
 * entries. Each reader accepts an object with named fields or an array with values by position,
 * and both forms end in one field reader driven by a shared index. Reading stops at the first
 * error and returns its text, so callers never get a partly filled event or list. Writing uses the
 * object form only, and what it writes for absent values and infinite progress is chosen to suit
 * the readers. A separate helper makes copies with shortened texts.
 */
#include "push/push_event.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "base/text.hpp"

namespace qv {
namespace {

// The order is the array format: each enumerator is the position of its value and the index of its
// key in event_keys. A new field needs both lists, the array sizes, a case in read_event_field,
// the serializer and, if it is text, kept_push_event_copy.
enum class Field { id, title, body, target_path, event_type, subtitle, progress, progress_status, progress_value };

constexpr std::array<std::string_view, 9> event_keys{
    "id", "title", "body", "target_path", "event_type", "subtitle", "progress", "progress_status", "progress_value"};
// Covers id, title, body and target_path. The event_type may be left out as well, but unlike the
// fields after it, it may not be null.
constexpr std::size_t required_event_fields = 4;

// Derived from event_keys at compile time, so the shape given to the parser can't drift from the
// keys looked up here.
constexpr std::array<JsonField, 9> event_fields = [] {
  std::array<JsonField, 9> fields{};
  for (std::size_t i = 0; i < event_keys.size(); ++i) fields[i] = {event_keys[i]};
  return fields;
}();

std::string field_error(std::string_view key, std::string_view expected) {
  return "Das Feld \"" + std::string(key) + "\" muss " + std::string(expected) + " sein.";
}

// A plain integer from 0 to 2^64 - 1: no fraction, no exponent, no text.
std::expected<std::uint64_t, std::string> read_u64(std::string_view key, const Json& value) {
  // Parsed non-negative integers arrive here. The signed branch below serves values built in code
  // from a signed type; -1 and 3.0 both end in the error.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::unexpected(field_error(key, "eine ganze Zahl von 0 bis 18446744073709551615"));
}

// The index has to be below nine, which both callers ensure. The first switch handles the two
// numeric fields and returns, so everything after it is text.
std::expected<void, std::string> read_event_field(WindowsPushEvent& event, std::size_t index, const Json& value) {
  const auto field = static_cast<Field>(index);
  const std::string_view key = event_keys[index];
  const bool optional = index > static_cast<std::size_t>(Field::event_type);
  // A null subtitle or progress field counts as absent and leaves the member unset.
  if (optional && value.is_null()) return {};
  switch (field) {
    case Field::id: {
      auto id = read_u64(key, value);
      if (!id) return std::unexpected(id.error());
      event.id = *id;
      return {};
    }
    case Field::progress:
      if (!value.is_number()) return std::unexpected(field_error(key, "eine Zahl"));
      event.progress = narrow_progress(value.get<double>());
      return {};
    default:
      break;
  }
  if (!value.is_string()) return std::unexpected(field_error(key, "ein Text"));
  std::string text = value.get<std::string>();
  switch (field) {
    case Field::title:
      event.title = std::move(text);
      break;
    case Field::body:
      event.body = std::move(text);
      break;
    case Field::target_path:
      event.target_path = std::move(text);
      break;
    case Field::event_type:
      event.event_type = std::move(text);
      break;
    case Field::subtitle:
      event.subtitle = std::move(text);
      break;
    case Field::progress_status:
      event.progress_status = std::move(text);
      break;
    // Only progress_value is left at this point. A new text field without its own case would
    // overwrite it.
    default:
      event.progress_value = std::move(text);
      break;
  }
  return {};
}

// An absent text is written as null rather than omitted, which the reader turns back into an
// absent one.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

const JsonShape windows_push_event_shape{event_fields};

// Range checks come before the cast because converting a double beyond the float range is
// undefined behaviour. For example, 1e39 becomes infinity, while 0.5 passes through.
float narrow_progress(double value) {
  constexpr double largest = std::numeric_limits<float>::max();
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (value > largest) return std::numeric_limits<float>::infinity();
  if (value < -largest) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

std::expected<WindowsPushEvent, std::string> windows_push_event_from_json_object(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("Das Ereignis ist kein JSON-Objekt."));
  WindowsPushEvent event;
  // Goes through the known keys, not the object's own, so unknown keys are ignored and the first
  // error follows the key order. A missing key from the fifth on leaves the member at its default.
  for (std::size_t i = 0; i < event_keys.size(); ++i) {
    const auto found = value.find(event_keys[i]);
    if (found == value.end()) {
      if (i < required_event_fields) return std::unexpected("Das Feld \"" + std::string(event_keys[i]) + "\" fehlt.");
      continue;
    }
    if (auto read = read_event_field(event, i, *found); !read) return std::unexpected(read.error());
  }
  return event;
}

// Values can be left out only at the end. [17,"T","B","/p"] is complete, while progress without a
// subtitle needs a null in between: [17,"T","B","/p","x",null,0.5].
std::expected<WindowsPushEvent, std::string> windows_push_event_from_json_array(const Json& value) {
  if (!value.is_array()) return std::unexpected(std::string("Das Ereignis ist kein JSON-Array."));
  if (value.size() < required_event_fields || value.size() > event_keys.size()) {
    return std::unexpected(std::string("Das Ereignis muss vier bis neun Werte haben."));
  }
  WindowsPushEvent event;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (auto read = read_event_field(event, i, value[i]); !read) return std::unexpected(read.error());
  }
  return event;
}

// Anything that is not an array goes to the object reader, whose error also covers numbers, texts
// and null.
std::expected<WindowsPushEvent, std::string> read_windows_push_event(const Json& value) {
  if (value.is_array()) return windows_push_event_from_json_array(value);
  return windows_push_event_from_json_object(value);
}

// The shape steers only the parsing; types and required fields are checked afterwards by the
// reader.
std::expected<WindowsPushEvent, std::string> deserialize_windows_push_event(std::string_view text) {
  auto parsed = parse_json_shaped(text, windows_push_event_shape);
  if (!parsed) return std::unexpected(parsed.error());
  return read_windows_push_event(*parsed);
}

std::expected<SnoozedWindowsPushEvent, std::string> snoozed_windows_push_event_from_json_object(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("Der Eintrag ist kein JSON-Objekt."));
  const auto at = value.find("show_at_unix");
  const auto event = value.find("event");
  if (at == value.end() || event == value.end()) {
    return std::unexpected(std::string("Dem Eintrag fehlt \"show_at_unix\" oder \"event\"."));
  }
  auto show_at = read_u64("show_at_unix", *at);
  if (!show_at) return std::unexpected(show_at.error());
  auto read = read_windows_push_event(*event);
  if (!read) return std::unexpected(read.error());
  return SnoozedWindowsPushEvent{*show_at, std::move(*read)};
}

// The order is fixed: first the time, then the event. The event inside may have either form,
// whatever the form of the entry around it.
std::expected<SnoozedWindowsPushEvent, std::string> snoozed_windows_push_event_from_json_array(const Json& value) {
  if (!value.is_array() || value.size() != 2) {
    return std::unexpected(std::string("Der Eintrag muss genau zwei Werte haben."));
  }
  auto show_at = read_u64("show_at_unix", value[0]);
  if (!show_at) return std::unexpected(show_at.error());
  auto read = read_windows_push_event(value[1]);
  if (!read) return std::unexpected(read.error());
  return SnoozedWindowsPushEvent{*show_at, std::move(*read)};
}

// One invalid event rejects the whole list, and an empty array gives an empty list.
std::expected<std::vector<WindowsPushEvent>, std::string> read_windows_push_events(const Json& value) {
  if (!value.is_array()) return std::unexpected(std::string("Die Ereignisse sind kein JSON-Array."));
  std::vector<WindowsPushEvent> events;
  events.reserve(value.size());
  for (const Json& element : value) {
    auto event = read_windows_push_event(element);
    if (!event) return std::unexpected("Ungültiges Ereignis: " + event.error());
    events.push_back(std::move(*event));
  }
  return events;
}

std::expected<std::vector<SnoozedWindowsPushEvent>, std::string> snoozed_push_events_from_json(const Json& value) {
  if (!value.is_array()) return std::unexpected(std::string("Die Snooze-Liste ist kein JSON-Array."));
  std::vector<SnoozedWindowsPushEvent> list;
  list.reserve(value.size());
  for (const Json& element : value) {
    // Forms may be mixed within one list, since each entry is examined by itself.
    auto snoozed = element.is_array() ? snoozed_windows_push_event_from_json_array(element)
                                      : snoozed_windows_push_event_from_json_object(element);
    if (!snoozed) return std::unexpected(snoozed.error());
    list.push_back(std::move(*snoozed));
  }
  return list;
}

// Progress that is not a number stays null and so reads back as absent.
Json serialize_windows_push_event(const WindowsPushEvent& event) {
  Json progress(nullptr);
  if (event.progress) {
    const float value = *event.progress;
    if (std::isinf(value)) {
      // JSON has no infinity: twice the largest float reads back as infinite.
      progress = (value > 0 ? 2.0 : -2.0) * static_cast<double>(std::numeric_limits<float>::max());
    } else if (!std::isnan(value)) {
      // Widening a float to double is exact, so narrow_progress returns the same float on reading.
      progress = static_cast<double>(value);
    }
  }
  return Json{{"id", event.id},
              {"title", event.title},
              {"body", event.body},
              {"target_path", event.target_path},
              {"event_type", event.event_type},
              {"subtitle", optional_text(event.subtitle)},
              {"progress", std::move(progress)},
              {"progress_status", optional_text(event.progress_status)},
              {"progress_value", optional_text(event.progress_value)}};
}

Json serialize_snoozed_windows_push_event(const SnoozedWindowsPushEvent& snoozed) {
  return Json{{"show_at_unix", snoozed.show_at_unix}, {"event", serialize_windows_push_event(snoozed.event)}};
}

namespace {

// Only the length of the prefix is used, so the string is shortened in place and never assigned
// from a view into itself.
void cut_text(std::string& text) { text.resize(utf8_prefix(text, kept_event_text_limit).size()); }

void cut_text(std::optional<std::string>& text) {
  if (text) cut_text(*text);
}

}  // namespace

// Works on a copy, so the caller's event keeps its full texts. The id and progress are carried
// over unchanged, and absent optional texts stay absent.
WindowsPushEvent kept_push_event_copy(const WindowsPushEvent& event) {
  WindowsPushEvent copy = event;
  cut_text(copy.title);
  cut_text(copy.body);
  cut_text(copy.target_path);
  cut_text(copy.event_type);
  cut_text(copy.subtitle);
  cut_text(copy.progress_status);
  cut_text(copy.progress_value);
  return copy;
}

}  // namespace qv
