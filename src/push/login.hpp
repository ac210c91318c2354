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
#include "base/guarded.hpp"
#include "base/url.hpp"

namespace qv {

struct PushContext;

inline constexpr std::string_view passkey_line_prefix = "QuenToriva Passkey: ";
inline constexpr std::string_view passkey_notification_title = "Passkey-Anmeldung nicht abgeschlossen";
inline constexpr std::string_view login_page_path = "/windows-app/anmelden/";
inline constexpr std::string_view login_completion_path = "/windows-app/passkey/complete/";
inline constexpr std::string_view app_version = "0.2.0";
// A login is accepted up to this long after its start, exactly this long included.
inline constexpr std::chrono::seconds passkey_login_lifetime{180};

struct PendingPasskeyLogin {
  std::string state;     // 64 lower-case hexadecimal digits
  std::string verifier;  // 128 base64url characters; never leaves the program but to the service
  std::chrono::steady_clock::time_point started_at;
};

// At most one login is pending.
struct PasskeyLoginState {
  Guarded<std::optional<PendingPasskeyLogin>> pending;
};

enum class PasskeyFailureReason {
  missing_code,
  missing_state,
  invalid_code,
  invalid_state,
  missing_local_flow,  // never reported: there is no login to report
  state_mismatch,
  expired,
  completion_url,
  main_webview,
  navigation,
};

std::string_view passkey_reason_name(PasskeyFailureReason reason);

// Three random UUIDs as 96 hexadecimal digits, encoded base64url without padding: 128 characters.
std::expected<std::string, Error> generate_random_token();
// SHA-256 of the text's bytes, base64url without padding: 43 characters.
std::string sha256_base64url(std::string_view text);
// Two random UUIDs as 64 lower-case hexadecimal digits.
std::expected<std::string, Error> generate_random_state();

// 24 to 512 bytes, each an ASCII letter, a digit, '-' or '_' (login and push codes, push tokens).
bool is_one_time_code(std::string_view text);
// Exactly 64 hexadecimal digits of either case.
bool is_hex_state(std::string_view text);

// The service's login page and completion page, on the bare service host.
std::string login_page_address();
std::string login_completion_address();

// Starts a login and opens the login page in the default browser; the failure's message is the
// user's. Main thread.
std::expected<void, Error> start_passkey_login(PushContext& context);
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
