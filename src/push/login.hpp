// The browser login: the page asks for it, the default browser shows the service's login page with
// a fresh state and the challenge of a secret verifier, and the deep link back carries a one-time
// code that the main web view hands to the completion page together with the verifier.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/url.hpp"
#include "push/failure_report.hpp"
#include "push/states.hpp"
#include "push/tokens.hpp"

namespace qv {

inline constexpr std::string_view passkey_notification_title = "Passkey-Anmeldung nicht abgeschlossen";
inline constexpr std::string_view login_page_path = "/windows-app/anmelden/";
inline constexpr std::string_view login_completion_path = "/windows-app/passkey/complete/";
inline constexpr std::string_view app_version = "0.2.0";
// A login is accepted up to this long after its start, exactly this long included.
inline constexpr std::chrono::seconds passkey_login_lifetime{180};

// The service's login page and completion page, on the bare service host.
std::string login_page_address();
std::string login_completion_address();

// Starts a login and opens the login page in the default browser; the failure's message is the
// user's. Main thread.
[[nodiscard]] std::expected<void, Error> start_passkey_login(PushContext& context);
// The route's handler: starts a login and notifies about a failure.
void handle_passkey_start(PushContext& context);

// Completes the pending login from the deep link "quentoriva-windows://auth/callback?code=..&state=..".
// Every outcome is handled inside. Main thread.
void complete_passkey_login(PushContext& context, const Url& address);

// Takes the pending login out and reports it with `reason` (if there was one), then notifies.
void abort_passkey_login(PushContext& context, PasskeyFailureReason reason, std::string_view message);

// "QuenToriva Passkey: <message>" on standard error, the main window shown, and the notification
// "Passkey-Anmeldung nicht abgeschlossen" with the message; a failed notification is ignored.
void notify_passkey_login_failed(PushContext& context, std::string_view message);

}  // namespace qv
