/*
 * Tells the service why a browser login failed, from a background task. The spawning function
 * filters its inputs and moves them into the task, which then sends one unchanging POST until it
 * is accepted, refused for good, stopped or out of attempts. The caller gets no result: success
 * and failure appear only as lines of output, with the state and verifier passed to the masking of
 * transport errors.
 */
#include "push/failure_report.hpp"

#include <array>
#include <utility>

#include "base/http.hpp"
#include "base/output.hpp"
#include "push/context.hpp"
#include "push/service_call.hpp"
#include "push/tokens.hpp"

namespace qv {

// These names go into the "reason" field of the request body, so renaming one changes what the
// service receives. A value outside the enumeration gives an empty text.
std::string_view passkey_reason_name(PasskeyFailureReason reason) {
  switch (reason) {
    case PasskeyFailureReason::missing_code:
      return "missing_code";
    case PasskeyFailureReason::missing_state:
      return "missing_state";
    case PasskeyFailureReason::invalid_code:
      return "invalid_code";
    case PasskeyFailureReason::invalid_state:
      return "invalid_state";
    case PasskeyFailureReason::missing_local_flow:
      return "missing_local_flow";
    case PasskeyFailureReason::state_mismatch:
      return "state_mismatch";
    case PasskeyFailureReason::expired:
      return "expired";
    case PasskeyFailureReason::completion_url:
      return "completion_url";
    case PasskeyFailureReason::main_webview:
      return "main_webview";
    case PasskeyFailureReason::navigation:
      return "navigation";
  }
  return "";
}

namespace {

// Worth another attempt: the service may answer differently soon.
bool is_transient_status(long status) { return status == 404 || status == 429 || (status >= 500 && status <= 599); }

}  // namespace

// The task owns its strings but holds the context by reference, so the context has to outlive it.
void spawn_passkey_failure_report(PushContext& context, std::string state, std::string verifier,
                                  PasskeyFailureReason reason) {
  if (!is_hex_state(state)) return;
  if (verifier.size() < 32 || verifier.size() > 512) return;
  spawn_push_task(context, "qv-passkey-fail",
                  [&context, state = std::move(state), verifier = std::move(verifier), reason](std::stop_token stop) {
                    report_passkey_failure(context, state, verifier, reason, stop);
                  });
}

void report_passkey_failure(PushContext& context, const std::string& state, const std::string& verifier,
                            PasskeyFailureReason reason, std::stop_token stop) {
  auto client = make_report_http_client(context.service, stop);
  if (!client) return;
  // Built once and reused, so each attempt carries the same body.
  const HttpRequest request = service_request(
      {.method = "POST",
       .endpoint = endpoint::passkey_fail,
       .body = json_text_object({{"state", state}, {"verifier", verifier}, {"reason", passkey_reason_name(reason)}})});
  const std::array<std::string, 2> secrets{verifier, state};

  for (int attempt = 1; attempt <= passkey_report_attempts; ++attempt) {
    auto sent = http_send(*client, request);
    if (sent && is_success_status(sent->status)) {
      out_line(std::string(passkey_line_prefix) + "Fehlerstatus wurde an die Browserseite gemeldet.");
      return;
    }
    // Checked before the error output, so a cancelled request ends without a line.
    if (!sent && sent.error().kind == ErrorKind::cancelled) return;  // the program is stopping
    if (sent) {
      err_line(std::string(passkey_line_prefix) + "Fehlerstatus wurde vom Server mit HTTP " +
               std::to_string(sent->status) + " abgewiesen.");
      // A 400 ends the report after one attempt, while a 503 goes on to the wait below. Transport
      // errors other than a cancellation are retried whatever their kind.
      if (!is_transient_status(sent->status)) return;
    } else {
      err_line(std::string(passkey_line_prefix) + "Fehlerstatus konnte im Versuch " + std::to_string(attempt) +
               " nicht gemeldet werden: " + without_secrets(sent.error().message, secrets));
    }
    if (attempt == passkey_report_attempts) return;
    // The wait grows with the attempt: 350 ms after the first, 700 ms after the second, none after
    // the third. A wait that returns false ends the report.
    if (!context.clock.wait_for(attempt * passkey_report_backoff, stop)) return;
  }
}

}  // namespace qv
