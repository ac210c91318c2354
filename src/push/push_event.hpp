// One push event as the service sends it, and such an event put back by the user until a time.
// Read strictly from a service answer or from the stored snooze list; written as JSON objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace qv {

struct WindowsPushEvent {
  std::uint64_t id = 0;
  std::string title{};
  std::string body{};
  std::string target_path{};
  std::string event_type{};
  std::optional<std::string> subtitle{};
  std::optional<float> progress{};
  std::optional<std::string> progress_status{};
  std::optional<std::string> progress_value{};
  bool operator==(const WindowsPushEvent&) const = default;
};

struct SnoozedWindowsPushEvent {
  std::uint64_t show_at_unix = 0;  // seconds since 1970 from which on the event is due again
  WindowsPushEvent event{};
  bool operator==(const SnoozedWindowsPushEvent&) const = default;
};

// A number read as `progress`: the nearest 32-bit value; beyond the 32-bit range, infinite.
float narrow_progress(double value);

// What a reader of the service's text takes of an event: its nine keys, in either form.
extern const JsonShape windows_push_event_shape;

// One event from the JSON text of a service answer: one value, nothing after it, none of the nine
// keys twice; any other key is skipped with its value, whatever that holds.
[[nodiscard]] std::expected<WindowsPushEvent, std::string> deserialize_windows_push_event(std::string_view text);
// An event in object form (keys in any order, unknown keys skipped) or array form (id, title, body,
// target_path, then up to five optional values); any other value is no event.
[[nodiscard]] std::expected<WindowsPushEvent, std::string> read_windows_push_event(const Json& value);
[[nodiscard]] std::expected<WindowsPushEvent, std::string> windows_push_event_from_json_object(const Json& value);
[[nodiscard]] std::expected<WindowsPushEvent, std::string> windows_push_event_from_json_array(const Json& value);

[[nodiscard]] std::expected<SnoozedWindowsPushEvent, std::string> snoozed_windows_push_event_from_json_object(const Json& value);
[[nodiscard]] std::expected<SnoozedWindowsPushEvent, std::string> snoozed_windows_push_event_from_json_array(const Json& value);

// Every element of an array, in order, read as an event; the first invalid one fails the list.
[[nodiscard]] std::expected<std::vector<WindowsPushEvent>, std::string> read_windows_push_events(const Json& value);
[[nodiscard]] std::expected<std::vector<SnoozedWindowsPushEvent>, std::string> snoozed_push_events_from_json(const Json& value);

// All nine keys, an absent optional as null; `progress` widened to 64 bits. An infinite progress
// is written as a number beyond the 32-bit range, which reads back infinite.
Json serialize_windows_push_event(const WindowsPushEvent& event);
Json serialize_snoozed_windows_push_event(const SnoozedWindowsPushEvent& snoozed);

// What the program keeps of an event after showing it (a toast's handler, a snooze): every text at
// most 4096 bytes, cut on a character boundary. A toast shows far less, and a target path is usable
// only up to 2048 bytes, so a cut one stays unusable instead of becoming another path.
inline constexpr std::size_t kept_event_text_limit = 4096;
WindowsPushEvent kept_push_event_copy(const WindowsPushEvent& event);

}  // namespace qv
