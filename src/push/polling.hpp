// The polling loop: while a session exists and no push channel delivers, asks the service for new
// events, shows them as toasts and acknowledges them; in every cycle it shows due snoozed events.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "push/service_call.hpp"
#include "push/states.hpp"

namespace qv {

inline constexpr std::size_t seen_event_ids_limit = 2048;
inline constexpr std::string_view polling_line_prefix = "QuenToriva Windows-Polling-Fallback: ";
inline constexpr std::string_view polling_started_line =
    "QuenToriva: Polling-Fallback aktiv (15 Sekunden), bis WNS verfügbar ist.";

enum class PollCycleState {
  idle,      // no session token
  realtime,  // the push channel delivers
  polled,
};

struct PollCycleOutcome {
  PollCycleState state = PollCycleState::idle;
  std::vector<std::uint64_t> acknowledged;  // as sent, in order; empty when nothing was sent
};

// {"event_ids":[17,18]}
std::string push_ack_body(std::span<const std::uint64_t> event_ids);

// One poll: the plan (the answer read, the tray updated, each event to acknowledge, show or leave),
// the toasts sent without waiting for the desktop, then the acknowledgement of what is shown by then
// and of what was shown after the last one (a failed acknowledgement is written). An event whose
// toast is still out is neither shown again nor acknowledged until its answer. A 401 or 403 ends
// the session when the token it carried is still the one held.
[[nodiscard]] std::expected<PollCycleOutcome, ServiceFailure> poll_push_events(PushContext& context, std::stop_token stop = {});

// Shows every due snoozed event whose toast is not out already, without waiting for the desktop:
// shown ones leave the snooze list, failed ones are due again in 60 seconds. The list's lock is
// never held while a toast is shown, so a snooze from a toast's activation never waits.
void deliver_due_snoozed_push_events(PushContext& context, std::stop_token stop = {});

// One cycle: due snoozes, then the poll; a failure is written behind "QuenToriva Windows-Push: ".
void run_push_poll_cycle(PushContext& context, std::stop_token stop = {});

// Cycles until `stop`: the first at once, each further one `interval` after the previous ended.
void run_push_polling_fallback(PushContext& context, const PushPollingOptions& options, std::stop_token stop);

// Starts the loop in the context's `loops` (stopped and joined with them, before its tasks); false
// when it could not start.
bool start_push_polling(PushContext& context, PushPollingOptions options = {});

}  // namespace qv
