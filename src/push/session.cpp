/*
 * Sends calls under the push session token and ends that session when the service rejects the
 * token or the page clears it. A tray refresh copies the held token, sends it through
 * push_service_call and applies the tray part of the answer. Both endings take the token out of
 * the shared state first, then stop the channel and reset the tray, so a late rejection of that
 * token finds no session left to end.
 */
#include "push/session.hpp"

#include <utility>
#include <vector>

#include "base/output.hpp"
#include "push/context.hpp"
#include "push/push_state.hpp"
#include "push/tray_status.hpp"

namespace qv {

void on_push_notification_received(PushContext& context) {
  spawn_push_task(context, "qv-wns-tray", [&context](std::stop_token) { refresh_tray_status_after_wns_push(context); });
}

namespace {

void refresh_with_prefix(PushContext& context, std::string_view prefix) {
  const std::optional<std::string> token = current_push_session_token(*context.push);
  if (!token) return;
  auto refreshed = refresh_tray_status(context, *token);
  // A cancelled call means the program is stopping, so it writes no line; other failures, a
  // rejected session included, do.
  if (!refreshed && refreshed.error().kind != ServiceFailureKind::cancelled) {
    err_line(std::string(prefix) + refreshed.error().message);
  }
}

}  // namespace

void refresh_tray_status_after_wns_push(PushContext& context) { refresh_with_prefix(context, wns_tray_line_prefix); }

void refresh_tray_status_on_focus(PushContext& context) { refresh_with_prefix(context, focus_tray_line_prefix); }

void spawn_tray_refresh_on_focus(PushContext& context) {
  spawn_push_task(context, "qv-focus-tray", [&context](std::stop_token) { refresh_tray_status_on_focus(context); });
}

std::expected<ServiceAnswer, ServiceFailure> push_service_call(PushContext& context, const ServiceCall& call,
                                                               std::span<const AnswerField> shape,
                                                               const ServiceMessages& messages,
                                                               std::span<const std::string> secrets) {
  // The call's own token joins the secrets to hide, so a service text that echoes it cannot carry
  // it into a failure message.
  std::vector<std::string> hidden(secrets.begin(), secrets.end());
  if (call.token) hidden.push_back(*call.token);
  const auto sent = http_send(context.push->client, service_request(call));
  auto answer = read_push_answer(sent, call.token.has_value(), shape, messages, hidden);
  if (!answer && answer.error().kind == ServiceFailureKind::session_rejected) {
    invalidate_push_session(context, *call.token);
  }
  return answer;
}

std::expected<void, ServiceFailure> refresh_tray_status(PushContext& context, const std::string& token) {
  static constexpr ServiceMessages messages{
      .unreachable = "Windows-Tray-Status konnte nicht aktualisiert werden: {}",
      .invalid_answer = "Ungültige Windows-Tray-Antwort: {}",
      .rejected = "Windows-Tray-Status wurde mit HTTP {} abgewiesen.",
  };
  auto answer = push_service_call(context, {.method = "GET", .endpoint = endpoint::push_state, .token = token},
                                  status_answer_shape, messages);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // An answer without a tray part still counts as success and leaves the tray lines as they were.
  if (answer->tray) apply_tray_status(context, *answer->tray);
  return {};
}

void invalidate_push_session(PushContext& context, const std::string& rejected_token) {
  WindowsPushState& push = *context.push;
  // Comparing and clearing happen under one lock, so a newer token cannot slip in between and be
  // wiped. If A is rejected while B is held, the method returns before it touches flags, channel
  // or tray.
  if (auto held = push.session_token.lock()) {
    // A newer session (or none) is held: the rejection is stale.
    if (**held != rejected_token) return;
    **held = std::nullopt;
  }
  push.session_announced.exchange(false);
  push.realtime_active.exchange(false);
  push.polling_active.exchange(false);
  stop_wns_channel(context);
  reset_tray_status(context);
  if (context.platform.evaluate_in_main) (void)context.platform.evaluate_in_main(std::string(push_exchange_reset_script));
}

void close_push_channel(const PushChannel& channel, std::optional<std::uint64_t> registration) {
  // The handler goes before the channel it was registered on is closed; a callable that is empty
  // is skipped.
  if (registration && channel.remove_received_handler) (void)channel.remove_received_handler(*registration);
  if (channel.close) (void)channel.close();
}

void stop_wns_channel(PushContext& context) {
  WindowsPushState& push = *context.push;
  push.realtime_active.exchange(false);
  // Both values are moved out under their own locks, and the platform's callables run after those
  // are released. A second call finds null and closes nothing.
  std::optional<std::uint64_t> registration;
  if (auto held = push.wns_receive_registration.lock()) registration = std::exchange(**held, std::nullopt);
  std::shared_ptr<PushChannel> channel;
  {
    auto held = push.wns_channel.lock();
    if (!held) return;
    channel = std::exchange(**held, nullptr);
  }
  if (channel) close_push_channel(*channel, registration);
}

void handle_push_clear(PushContext& context) {
  std::optional<std::string> token;
  if (auto held = context.push->session_token.lock()) token = std::exchange(**held, std::nullopt);
  stop_wns_channel(context);
  reset_tray_status(context);
  if (!token) return;
  spawn_push_task(context, "qv-push-revoke",
                  [&context, token = std::move(*token)](std::stop_token) { revoke_windows_push(context, token); });
}

// Goes straight to http_send, not through push_service_call: handle_push_clear has already taken
// the token out, so a rejection has no session to end.
void revoke_windows_push(PushContext& context, const std::string& token) {
  (void)http_send(context.push->client,
                  service_request({.method = "POST", .endpoint = endpoint::push_revoke, .token = token}));
}

}  // namespace qv
