#include "push/polling.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <utility>

#include "base/output.hpp"
#include "base/text.hpp"
#include "push/context.hpp"
#include "push/push_state.hpp"
#include "push/tray_status.hpp"
#include "push/session.hpp"
#include "push/snooze.hpp"
#include "push/toast.hpp"

namespace qv {
namespace {

struct Outcome {
  std::uint64_t id;
  std::uint64_t show_at_unix;  // as it was when taken for showing
  bool shown;
};

bool was_seen(WindowsPushState& push, std::uint64_t id) {
  return push.seen_event_ids.read([id](const std::set<std::uint64_t>& seen) { return seen.contains(id); }, false);
}

void remember_shown(WindowsPushState& push, std::uint64_t id) {
  push.seen_event_ids.change([id](std::set<std::uint64_t>& seen) {
    if (seen.size() >= seen_event_ids_limit) seen.clear();
    seen.insert(id);
  });
}

}  // namespace

std::string push_ack_body(std::span<const std::uint64_t> event_ids) {
  Json ids = Json::array();
  for (const std::uint64_t id : event_ids) ids.push_back(id);
  return dump_json(Json{{"event_ids", std::move(ids)}});
}

std::expected<PollCycleOutcome, ServiceFailure> poll_push_events(PushContext& context, std::stop_token stop) {
  WindowsPushState& push = *context.push;
  const std::optional<std::string> token = current_push_session_token(push);
  if (!token) return PollCycleOutcome{PollCycleState::idle, {}};
  if (push.realtime_active.load()) {
    push.polling_active.exchange(false);
    return PollCycleOutcome{PollCycleState::realtime, {}};
  }
  if (!push.polling_active.exchange(true)) out_line(polling_started_line);

  static constexpr ServiceMessages messages{
      .unreachable = "Windows-Polling-Fallback fehlgeschlagen: {}",
      .invalid_answer = "Ungültige Windows-Polling-Antwort: {}",
      .rejected = "Windows-Polling-Fallback wurde mit HTTP {} abgewiesen.",
  };
  auto answer = push_service_call(context, {.method = "GET", .endpoint = endpoint::push_poll, .token = *token},
                                  poll_answer_shape, messages);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->tray) apply_tray_status(context, *answer->tray);

  PollCycleOutcome outcome{PollCycleState::polled, {}};
  std::vector<std::uint64_t>& acknowledge = outcome.acknowledged;
  const std::vector<WindowsPushEvent> events = answer->events.value_or(std::vector<WindowsPushEvent>{});
  // Per event in order: acknowledged as it is (shown before, or blank as a toast would show it),
  // shown, or left for the next poll. An id repeated in the answer is shown once: a later
  // occurrence is tried only when the toast of the one before failed, and is acknowledged without
  // a toast once one was shown.
  std::vector<char> acknowledged(events.size(), 0);
  std::map<std::uint64_t, std::deque<std::size_t>> repeats;  // per id: its occurrences still to try
  std::vector<std::size_t> round;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const WindowsPushEvent& event = events[i];
    if (was_seen(push, event.id) || shown_toast_text(event.title).empty() || shown_toast_text(event.body).empty()) {
      acknowledged[i] = 1;
      continue;
    }
    repeats[event.id].push_back(i);
  }
  for (auto& [id, occurrences] : repeats) {
    round.push_back(occurrences.front());
    occurrences.pop_front();
  }
  std::ranges::sort(round);
  // Each round's toasts are sent at once and awaited together, so a desktop that does not answer
  // costs one wait per round; a further round only retries what failed.
  while (!round.empty()) {
    ToastBatch batch;
    std::size_t sent = 0;
    for (; sent < round.size() && !stop.stop_requested(); ++sent) {
      const WindowsPushEvent& event = events[round[sent]];
      show_push_toast(context, event, toast_target_path(event), batch.slot());
    }
    const auto answers = batch.wait(stop);
    std::vector<std::size_t> next;
    for (std::size_t k = 0; k < sent; ++k) {
      const std::size_t i = round[k];
      const WindowsPushEvent& event = events[i];
      auto& later = repeats[event.id];
      if (!answers[k]) continue;  // not answered: comes again, and so do its repeats
      if (!*answers[k]) {
        err_line(std::string(polling_line_prefix) + answers[k]->error());
        if (!later.empty()) {
          next.push_back(later.front());
          later.pop_front();
        }
        continue;
      }
      acknowledged[i] = 1;
      remember_shown(push, event.id);
      out_line("QuenToriva Windows-Push über Polling-Fallback angezeigt: id=" + std::to_string(event.id) +
               " type=" + event.event_type);
      for (const std::size_t repeat : std::exchange(later, {})) acknowledged[repeat] = 1;
    }
    // A stop leaves the rest for the next run; what was shown is still acknowledged.
    if (stop.stop_requested()) break;
    std::ranges::sort(next);
    round = std::move(next);
  }
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (acknowledged[i]) acknowledge.push_back(events[i].id);
  }
  if (!acknowledge.empty()) {
    (void)http_send(
        push.client,
        service_request(
            {.method = "POST", .endpoint = endpoint::push_ack, .token = *token, .body = push_ack_body(acknowledge)}));
  }
  return outcome;
}

void deliver_due_snoozed_push_events(PushContext& context, std::stop_token stop) {
  const std::string failed_lock_line = std::string(push_line_prefix) + "Snooze-Sperre konnte nicht gesetzt werden.";
  std::vector<SnoozedWindowsPushEvent> due;
  std::uint64_t retry_at = 0;
  {
    auto held = context.push->snooze_lock.lock();
    if (!held) {
      err_line(failed_lock_line);
      return;
    }
    const std::vector<SnoozedWindowsPushEvent> list = load_snoozed_push_events(context);
    if (list.empty()) return;
    const std::uint64_t now = unix_seconds_now(context.clock);
    retry_at = saturating_add(now, snooze_retry_seconds);
    std::ranges::copy_if(list, std::back_inserter(due),
                         [now](const SnoozedWindowsPushEvent& entry) { return entry.show_at_unix <= now; });
  }
  if (due.empty()) return;

  // Shown without the lock: an activation may snooze (and take the lock) meanwhile.
  // Sent all at once and awaited together, so a desktop that does not answer costs one wait.
  ToastBatch batch;
  for (const SnoozedWindowsPushEvent& entry : due) show_push_toast(context, entry.event, toast_target_path(entry.event), batch.slot());
  const auto answers = batch.wait(stop);
  std::vector<Outcome> outcomes;
  outcomes.reserve(due.size());
  for (std::size_t i = 0; i < due.size(); ++i) {
    const SnoozedWindowsPushEvent& entry = due[i];
    if (!answers[i]) continue;  // stopped before the desktop answered: stays due
    if (*answers[i]) {
      out_line("QuenToriva Windows-Push erneut erinnert: id=" + std::to_string(entry.event.id));
    } else {
      err_line(std::string(push_line_prefix) + "Zurückgestellte Benachrichtigung " + std::to_string(entry.event.id) +
               " konnte nicht angezeigt werden: " + answers[i]->error());
    }
    outcomes.push_back({entry.event.id, entry.show_at_unix, answers[i]->has_value()});
  }

  auto held = context.push->snooze_lock.lock();
  if (!held) {
    err_line(failed_lock_line);
    return;
  }
  // Read again: entries snoozed meanwhile stay, and one snoozed anew (a new due time) is not ours.
  std::vector<SnoozedWindowsPushEvent> list = load_snoozed_push_events(context);
  std::vector<SnoozedWindowsPushEvent> kept;
  kept.reserve(list.size());
  bool changed = false;
  for (SnoozedWindowsPushEvent& entry : list) {
    const auto outcome = std::ranges::find_if(
        outcomes, [&](const Outcome& o) { return o.id == entry.event.id && o.show_at_unix == entry.show_at_unix; });
    if (outcome == outcomes.end()) {
      kept.push_back(std::move(entry));
      continue;
    }
    changed = true;
    if (outcome->shown) continue;
    entry.show_at_unix = retry_at;
    kept.push_back(std::move(entry));
  }
  if (!changed) return;
  if (auto saved = save_snoozed_push_events(context, kept); !saved)
    err_line(std::string(push_line_prefix) + saved.error());
}

void run_push_poll_cycle(PushContext& context, std::stop_token stop) {
  deliver_due_snoozed_push_events(context, stop);
  if (stop.stop_requested()) return;
  auto polled = poll_push_events(context, stop);
  if (!polled && polled.error().kind != ServiceFailureKind::cancelled) {
    err_line(std::string(push_line_prefix) + polled.error().message);
  }
}

void run_push_polling_fallback(PushContext& context, const PushPollingOptions& options, std::stop_token stop) {
  const auto& sleep = options.sleep ? options.sleep : context.clock.wait_for;
  while (!stop.stop_requested()) {
    run_push_poll_cycle(context, stop);
    if (!sleep || !sleep(options.interval, stop)) return;
  }
}

bool start_push_polling(PushContext& context, PushPollingOptions options) {
  return spawn_task(context.loops, "qv-push-poll", [&context, options = std::move(options)](std::stop_token stop) {
           run_push_polling_fallback(context, options, stop);
         }).has_value();
}

}  // namespace qv
