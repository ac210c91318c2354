#include "push/polling.hpp"

#include <map>
#include <utility>

#include "base/output.hpp"
#include "base/text.hpp"
#include "push/activation.hpp"
#include "push/context.hpp"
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
  // Sent all at once and awaited together, so a desktop that does not answer costs one wait. Per
  // event in order: acknowledged as it is, or the toast whose answer decides (an id repeated in
  // the poll shares its first toast), or left for the next poll.
  enum class Step { acknowledge, toast, leave };
  struct Decision {
    Step step = Step::leave;
    std::size_t toast = 0;
  };
  ToastBatch batch;
  std::vector<Decision> decisions(events.size());
  std::map<std::uint64_t, std::size_t> toast_of;
  std::size_t toasts = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const WindowsPushEvent& event = events[i];
    if (was_seen(push, event.id) || trim_unicode_whitespace(event.title).empty() ||
        trim_unicode_whitespace(event.body).empty()) {
      decisions[i].step = Step::acknowledge;
      continue;
    }
    if (const auto sent = toast_of.find(event.id); sent != toast_of.end()) {
      decisions[i] = {Step::toast, sent->second};
      continue;
    }
    // A stop leaves the rest for the next run; what was shown is still acknowledged.
    if (stop.stop_requested()) break;
    decisions[i] = {Step::toast, toasts};
    toast_of.emplace(event.id, toasts++);
    show_push_toast(context, event, toast_target_path(event), batch.slot());
  }
  const auto answers = batch.wait(stop);
  std::vector<char> reported(toasts, 0);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const WindowsPushEvent& event = events[i];
    const Decision& decision = decisions[i];
    if (decision.step == Step::acknowledge) acknowledge.push_back(event.id);
    if (decision.step != Step::toast || !answers[decision.toast]) continue;  // not answered: comes again
    const auto& shown = *answers[decision.toast];
    const bool first = std::exchange(reported[decision.toast], 1) == 0;
    if (!shown) {
      if (first) err_line(std::string(polling_line_prefix) + shown.error());
      continue;
    }
    if (first) {
      remember_shown(push, event.id);
      out_line("QuenToriva Windows-Push über Polling-Fallback angezeigt: id=" + std::to_string(event.id) +
               " type=" + event.event_type);
    }
    acknowledge.push_back(event.id);
  }
  if (!acknowledge.empty()) {
    (void)http_send(
        push.client,
        service_request(
            {.method = "POST", .endpoint = endpoint::push_ack, .token = *token, .body = push_ack_body(acknowledge)}));
  }
  return outcome;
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
