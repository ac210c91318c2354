// Events the user put back with a toast's snooze button: kept in the settings store, shown again
// 15 minutes later by the polling loop, retried a minute later when showing fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "push/push_event.hpp"

namespace qv {

struct PushContext;

inline constexpr std::string_view snoozed_events_key = "windows_push_snoozed_events";
inline constexpr std::uint64_t snooze_delay_seconds = 900;
inline constexpr std::uint64_t snooze_retry_seconds = 60;

// What a snooze keeps, so the settings file stays far below the 4 MiB its reader takes. Each text
// of a snoozed event keeps at most 4096 bytes, cut on a character boundary: a toast shows far
// less, and a target path is usable only up to 2048 bytes, so a cut one stays unusable instead of
// becoming another path. The list keeps the newest 32 events, and only as many of them as fit in
// 1 MiB of JSON; the oldest go first. One event is at most about 170 KiB even when every byte of
// its texts needs a six-byte escape, so the newest always fits.
inline constexpr std::size_t snoozed_text_limit = 4096;
inline constexpr std::size_t snoozed_events_limit = 32;
inline constexpr std::size_t snoozed_list_byte_limit = 1024 * 1024;

// a + b, at most the largest 64-bit value.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// The stored list; empty when the store cannot be opened, the key is missing or any entry is no
// valid record.
std::vector<SnoozedWindowsPushEvent> load_snoozed_push_events(PushContext& context);

// Writes the list under the key and saves the store.
std::expected<void, std::string> save_snoozed_push_events(PushContext& context,
                                                          const std::vector<SnoozedWindowsPushEvent>& list);

// Replaces any entry of the event's id by the event (its texts cut as above), due in 900 seconds;
// the oldest entries go when the list passes its bounds.
std::expected<void, std::string> snooze_push_event(PushContext& context, const WindowsPushEvent& event);

// Shows every due entry; shown ones leave the list, failed ones are due again in 60 seconds. The
// snooze lock is held only while the list is read and written, never while a toast is shown, so a
// snooze from a toast's activation never waits for a delivery. One caller at a time (the polling
// loop).
void deliver_due_snoozed_push_events(PushContext& context);

}  // namespace qv
