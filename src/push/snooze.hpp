// Events the user put back with a toast's snooze button, kept in the settings store until the
// polling loop shows them again 15 minutes later (a minute later again when showing fails).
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

// What a snooze keeps, so the settings file stays far below the 4 MiB its reader takes: each text
// of a snoozed event cut as kept_push_event_copy cuts it, and the list at most 2 MiB of JSON as the
// store writes it (thousands of ordinary events). A snooze that would pass that is refused with a
// message naming the event; no stored entry is dropped to make room for it. (A stored list with an
// entry that does not read is read as empty, so the next snooze replaces it.)
inline constexpr std::size_t snoozed_text_limit = kept_event_text_limit;
inline constexpr std::size_t snoozed_list_byte_limit = 2 * 1024 * 1024;

// a + b, at most the largest 64-bit value.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// The list is read from the store at its first use and kept in memory; each change is written behind
// it by the context's file writer (coalesced: a write takes the newest list; the exit runs what
// waits), or at once without one. A "later" costs the same however long the list is.

// The list; empty when the store cannot be opened, the key is missing or any entry is no valid
// record (then the next change replaces what is stored).
std::vector<SnoozedWindowsPushEvent> load_snoozed_push_events(PushContext& context);

// Replaces any entry of the event's id by the event (its texts cut as above), due in 900 seconds;
// refused, the list unchanged, when the list would pass its bound. Without a file writer the error
// of the save comes back here; with one, a failed write is written as a line.
[[nodiscard]] std::expected<void, std::string> snooze_push_event(PushContext& context, const WindowsPushEvent& event);

// The entries due now that no toast shows yet, marked as shown; none when the lock is poisoned (an
// error line is written).
struct DueSnooze {
  std::uint64_t serial;
  WindowsPushEvent event;
};
std::vector<DueSnooze> take_due_snoozes(PushContext& context);

// The answer to a due snooze's toast: shown, it leaves the list; failed, it is due again in 60
// seconds; not sent (a stop), it stays due. An entry snoozed anew meanwhile is another and stays.
enum class DueSnoozeOutcome { shown, failed, not_sent };
void settle_due_snooze(PushContext& context, std::uint64_t serial, std::uint64_t event_id, DueSnoozeOutcome outcome);

}  // namespace qv
