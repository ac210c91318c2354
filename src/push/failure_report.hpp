// Reports of failed browser logins to the service, so that the login page still open in the
// browser can tell the user. Sent in the background with a client of their own, retried on
// transient failures, never shown to the user.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

namespace qv {

struct PushContext;

inline constexpr std::string_view passkey_line_prefix = "QuenToriva Passkey: ";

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

inline constexpr int passkey_report_attempts = 3;
// Before attempt n + 1 the report waits n times this long.
inline constexpr std::chrono::milliseconds passkey_report_backoff{350};

// Drops inputs that are no login's (a state that is not 64 hexadecimal digits, a verifier outside
// 32 to 512 bytes) without a message; otherwise starts the report as a task and returns at once.
void spawn_passkey_failure_report(PushContext& context, std::string state, std::string verifier,
                                  PasskeyFailureReason reason);

// The report itself: up to three POSTs of {"state","verifier","reason"} to passkey/fail.
void report_passkey_failure(PushContext& context, const std::string& state, const std::string& verifier,
                            PasskeyFailureReason reason, std::stop_token stop);

}  // namespace qv
