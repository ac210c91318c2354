// The push session: the service calls made under it, the tray refresh while it exists, its end when
// the service rejects it, the page's push reset and the revocation of its token.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "push/push_platform.hpp"
#include "push/service_call.hpp"

namespace qv {

struct PushContext;

inline constexpr std::string_view wns_tray_line_prefix = "QuenToriva WNS-Tray-Aktualisierung: ";
inline constexpr std::string_view focus_tray_line_prefix = "QuenToriva Windows-Tray: ";

// Evaluated in "main" when the service rejected the session: the page forgets its exchange attempt.
inline constexpr std::string_view push_exchange_reset_script =
    "if (window.TrelvinWindowsPush && typeof window.TrelvinWindowsPush.clearExchangeAttempt === 'function') "
    "{ window.TrelvinWindowsPush.clearExchangeAttempt(); }";

// Sends one push call with the push client of `context` and reads its answer with read_push_answer.
// A 401 or 403 to a call made with the session token ends the session when that token is still the
// one held.
[[nodiscard]] std::expected<ServiceAnswer, ServiceFailure> push_service_call(PushContext& context, const ServiceCall& call,
                                                               std::span<const AnswerField> shape,
                                                               const ServiceMessages& messages,
                                                               std::span<const std::string> secrets = {});

// The handler installed on the push channel: starts a tray refresh; nothing escapes.
void on_push_notification_received(PushContext& context);

// Refresh tasks after a channel notification and after a focus of the main window: nothing without
// a session; a failure is written behind the task's prefix.
void refresh_tray_status_after_wns_push(PushContext& context);
void refresh_tray_status_on_focus(PushContext& context);
// Starts the focus refresh as a task (the window-event handler's part).
void spawn_tray_refresh_on_focus(PushContext& context);

// GET push/state with the token; applies the answer's tray status.
[[nodiscard]] std::expected<void, ServiceFailure> refresh_tray_status(PushContext& context, const std::string& token);

// Ends the session the service rejected for `rejected_token`: drops the token, clears the flags,
// stops the channel, resets the tray and has the page forget its exchange attempt. Does nothing when
// a different token (or none) is held by then: a stale answer never ends a newer session.
void invalidate_push_session(PushContext& context, const std::string& rejected_token);

// Takes the channel and its handler registration out of the state, removes the handler and closes
// the channel; clears `realtime_active`.
void stop_wns_channel(PushContext& context);

// Removes the handler (when a registration is given) and closes the channel; failures are ignored.
void close_push_channel(const PushChannel& channel, std::optional<std::uint64_t> registration);

// The route "/windows-app/push/clear/": forgets the token, stops the channel, resets the tray and
// revokes the token at the service in the background. Main thread; never answers the page.
void handle_push_clear(PushContext& context);

// POST push/revoke with the token and no body; the outcome is ignored.
void revoke_windows_push(PushContext& context, const std::string& token);

}  // namespace qv
