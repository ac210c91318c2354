#include "push/polling.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

bool was_seen(WindowsPushState& push, std::uint64_t id) {
  return push.seen_event_ids.read([id](const std::set<std::uint64_t>& seen) { return seen.contains(id); }, false);
}

void remember_shown(WindowsPushState& push, std::uint64_t id) {
  push.seen_event_ids.change([id](std::set<std::uint64_t>& seen) {
    if (seen.size() >= seen_event_ids_limit) seen.clear();
    seen.insert(id);
  });
}

// One poll answer and what becomes of each event. Shared with the toasts' answers, which may come
// after the cycle ended: those are acknowledged with a later poll.
struct PollPlan {
  std::string token;
  std::vector<WindowsPushEvent> events;
  std::mutex mutex;
  // Below: under `mutex`.
  std::vector<char> acknowledged;                             // per event
  std::map<std::uint64_t, std::deque<std::size_t>> repeats;  // per id: its occurrences still to try
  bool sending = false;        // a round is being sent: a retry waits for the next round
  std::vector<std::size_t> next_round;
  bool acknowledging = false;  // the cycle's acknowledgement is sent: later answers have one of their own
  std::size_t out = 0;         // toasts whose answer is not in
};

// Sends the acknowledgement of `ids`; its failure is written.
void send_acknowledgement(WindowsPushState& push, const std::string& token, const std::vector<std::uint64_t>& ids) {
  const auto answer = http_send(
      push.client,
      service_request({.method = "POST", .endpoint = endpoint::push_ack, .token = token, .body = push_ack_body(ids)}));
  if (!answer) {
    if (answer.error().kind != ErrorKind::cancelled) {
      err_line(std::string(polling_line_prefix) + "Bestätigung fehlgeschlagen: " + answer.error().message);
    }
  } else if (answer->status < 200 || answer->status >= 300) {
    err_line(std::string(polling_line_prefix) + "Bestätigung wurde mit HTTP " + std::to_string(answer->status) +
             " abgewiesen.");
  }
}

// The last answer of a poll came after its acknowledgement: what was shown since is acknowledged now,
// on a task of the context (a poll that comes first takes it along instead).
void acknowledge_late(PushContext& context, const std::string& token) {
  (void)spawn_push_task(context, "qv-push-ack", [weak = context.self, token](std::stop_token) {
    const auto alive = weak.lock();
    if (!alive) return;
    std::vector<std::uint64_t> ids;
    alive->push->polled.change([&](PolledToasts& polled) { ids = std::exchange(polled.to_acknowledge, {}); });
    if (!ids.empty()) send_acknowledgement(*alive->push, token, ids);
  });
}

// Per event in order: acknowledged as it is (shown before, or blank as a toast would show it),
// shown, left for the next poll, or skipped while its toast is out (its answer decides). An id
// repeated in the answer is shown once: a later occurrence is tried only when the toast of the one
// before failed, and is acknowledged without a toast once one was shown. The first occurrences to
// show come back, in order.
std::vector<std::size_t> plan_events(PushContext& context, PollPlan& plan) {
  WindowsPushState& push = *context.push;
  const std::set<std::uint64_t> showing =
      push.polled.read([](const PolledToasts& polled) { return polled.showing; }, {});
  plan.acknowledged.assign(plan.events.size(), 0);
  for (std::size_t i = 0; i < plan.events.size(); ++i) {
    const WindowsPushEvent& event = plan.events[i];
    if (showing.contains(event.id)) continue;
    if (was_seen(push, event.id) || shown_toast_text(event.title).empty() || shown_toast_text(event.body).empty()) {
      plan.acknowledged[i] = 1;
      continue;
    }
    plan.repeats[event.id].push_back(i);
  }
  std::vector<std::size_t> first;
  for (auto& [id, occurrences] : plan.repeats) {
    first.push_back(occurrences.front());
    occurrences.pop_front();
  }
  std::ranges::sort(first);
  return first;
}

void show_polled(PushContext& context, const std::shared_ptr<PollPlan>& plan, std::size_t index);

// A toast's answer: shown, the event (and its repeats) is acknowledged with this poll or, when that
// was sent already, with the next; failed, its next occurrence is tried, else the next poll shows it
// again.
void on_polled_answer(PushContext& context, const std::shared_ptr<PollPlan>& plan, std::size_t index,
                      std::expected<void, std::string> shown) {
  WindowsPushState& push = *context.push;
  const WindowsPushEvent& event = plan->events[index];
  if (!shown) {
    err_line(std::string(polling_line_prefix) + shown.error());
    std::optional<std::size_t> next;
    {
      std::lock_guard held(plan->mutex);
      auto& later = plan->repeats[event.id];
      if (!later.empty() && !push.stop.stop_requested()) {
        next = later.front();
        later.pop_front();
        if (plan->sending) {
          plan->next_round.push_back(*next);
          return;
        }
      }
    }
    if (next) return show_polled(context, plan, *next);
    push.polled.change([&](PolledToasts& polled) { polled.showing.erase(event.id); });
    bool last_after_acknowledgement = false;
    {
      std::lock_guard held(plan->mutex);
      last_after_acknowledgement = --plan->out == 0 && plan->acknowledging;
    }
    if (last_after_acknowledgement) acknowledge_late(context, plan->token);
    return;
  }
  remember_shown(push, event.id);
  out_line("QuenToriva Windows-Push über Polling-Fallback angezeigt: id=" + std::to_string(event.id) +
           " type=" + event.event_type);
  std::vector<std::size_t> occurrences{index};
  bool now = false;
  bool last = false;
  {
    std::lock_guard held(plan->mutex);
    for (const std::size_t repeat : std::exchange(plan->repeats[event.id], {})) occurrences.push_back(repeat);
    now = !plan->acknowledging;
    if (now) {
      for (const std::size_t i : occurrences) plan->acknowledged[i] = 1;
    }
    last = --plan->out == 0;
  }
  push.polled.change([&](PolledToasts& polled) {
    polled.showing.erase(event.id);
    if (!now) polled.to_acknowledge.insert(polled.to_acknowledge.end(), occurrences.size(), event.id);
  });
  if (!now && last) acknowledge_late(context, plan->token);
}

void show_polled(PushContext& context, const std::shared_ptr<PollPlan>& plan, std::size_t index) {
  const WindowsPushEvent& event = plan->events[index];
  show_push_toast(context, event, toast_target_path(event),
                  [weak = context.self, plan, index](std::expected<void, std::string> shown) {
                    if (const auto alive = weak.lock()) on_polled_answer(*alive, plan, index, std::move(shown));
                  });
}

// Every toast of a round goes out at once and none is awaited: the desktop's service queues them,
// and the answers come when they come. A failure answered while a round is sent has its retry in
// the next round; one answered later is retried at once. A stop sends no more.
void show_rounds(PushContext& context, const std::shared_ptr<PollPlan>& plan, std::vector<std::size_t> round,
                 std::stop_token stop) {
  context.push->polled.change([&](PolledToasts& polled) {
    for (const std::size_t i : round) polled.showing.insert(plan->events[i].id);
  });
  {
    std::lock_guard held(plan->mutex);
    plan->out = round.size();
  }
  while (!round.empty()) {
    {
      std::lock_guard held(plan->mutex);
      plan->sending = true;
    }
    std::size_t sent = 0;
    for (; sent < round.size() && !stop.stop_requested(); ++sent) show_polled(context, plan, round[sent]);
    std::vector<std::size_t> next;
    {
      std::lock_guard held(plan->mutex);
      plan->sending = false;
      next = std::exchange(plan->next_round, {});
    }
    if (stop.stop_requested()) {
      // Never sent: their events come again with the next poll.
      next.insert(next.end(), round.begin() + static_cast<std::ptrdiff_t>(sent), round.end());
      context.push->polled.change([&](PolledToasts& polled) {
        for (const std::size_t i : next) polled.showing.erase(plan->events[i].id);
      });
      std::lock_guard held(plan->mutex);
      plan->out -= next.size();
      return;
    }
    round = std::move(next);
    std::ranges::sort(round);
  }
}

// What this poll acknowledges, in the answer's order, then what was shown after an earlier poll's
// acknowledgement and is not acknowledged here already; the result of the call is written when it
// failed.
void acknowledge(PushContext& context, PollPlan& plan, std::vector<std::uint64_t>& sent) {
  WindowsPushState& push = *context.push;
  {
    std::lock_guard held(plan.mutex);
    plan.acknowledging = true;
    for (std::size_t i = 0; i < plan.events.size(); ++i) {
      if (plan.acknowledged[i]) sent.push_back(plan.events[i].id);
    }
  }
  const std::set<std::uint64_t> here(sent.begin(), sent.end());
  std::vector<std::uint64_t> earlier;
  push.polled.change([&](PolledToasts& polled) { earlier = std::exchange(polled.to_acknowledge, {}); });
  std::ranges::copy_if(earlier, std::back_inserter(sent), [&](std::uint64_t id) { return !here.contains(id); });
  if (!sent.empty()) send_acknowledgement(push, plan.token, sent);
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

  auto plan = std::make_shared<PollPlan>();
  plan->token = *token;
  plan->events = answer->events.value_or(std::vector<WindowsPushEvent>{});
  const std::vector<std::size_t> first = plan_events(context, *plan);
  show_rounds(context, plan, first, stop);
  PollCycleOutcome outcome{PollCycleState::polled, {}};
  acknowledge(context, *plan, outcome.acknowledged);
  return outcome;
}

void deliver_due_snoozed_push_events(PushContext& context, std::stop_token stop) {
  // Sent at once and not awaited: each answer settles its entry when it comes. An activation may
  // snooze meanwhile; the list's lock is never held while a toast is shown.
  for (DueSnooze& due : take_due_snoozes(context)) {
    if (stop.stop_requested()) {
      settle_due_snooze(context, due.serial, due.event.id, DueSnoozeOutcome::not_sent);
      continue;
    }
    const std::weak_ptr<PushContext> weak = context.self;
    const std::uint64_t id = due.event.id;
    show_push_toast(context, due.event, toast_target_path(due.event),
                    [weak, serial = due.serial, id](std::expected<void, std::string> shown) {
                      const auto alive = weak.lock();
                      if (!alive) return;
                      if (shown) {
                        out_line("QuenToriva Windows-Push erneut erinnert: id=" + std::to_string(id));
                      } else {
                        err_line(std::string(push_line_prefix) + "Zurückgestellte Benachrichtigung " +
                                 std::to_string(id) + " konnte nicht angezeigt werden: " + shown.error());
                      }
                      settle_due_snooze(*alive, serial, id,
                                        shown ? DueSnoozeOutcome::shown : DueSnoozeOutcome::failed);
                    });
  }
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
