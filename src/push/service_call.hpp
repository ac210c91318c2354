// Calls of the service's REST interface: addresses, the two kinds of HTTP client, request bodies,
// the reason phrases of statuses, the reading of a push call's answer and the push call itself.
#pragma once

#include <chrono>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/http.hpp"
#include "push/records.hpp"
#include "push/states.hpp"

namespace qv {

inline constexpr std::string_view push_user_agent = "QuenToriva-Windows/0.2.0";
inline constexpr std::chrono::seconds push_client_timeout{20};
inline constexpr std::chrono::seconds report_client_timeout{15};

namespace endpoint {
inline constexpr std::string_view push_exchange = "push/exchange";
inline constexpr std::string_view push_channel = "push/channel";
inline constexpr std::string_view push_state = "push/state";
inline constexpr std::string_view push_poll = "push/poll";
inline constexpr std::string_view push_ack = "push/ack";
inline constexpr std::string_view push_revoke = "push/revoke";
inline constexpr std::string_view passkey_fail = "passkey/fail";
}  // namespace endpoint

// "https://<service host>/wp-json/quentoriva/v1/windows/<endpoint>".
std::string service_endpoint_url(std::string_view endpoint);

// Their transfers end at once when `stop` is requested (the program stops). Their redirects stay on
// the service: https on the service host or "www." plus it (port 443), either way.
[[nodiscard]] std::expected<HttpClient, Error> make_push_http_client(const PushServiceOptions& options, std::stop_token stop);
[[nodiscard]] std::expected<HttpClient, Error> make_report_http_client(const PushServiceOptions& options, std::stop_token stop);

// One call: a JSON body (keys in the order given) goes with "Content-Type: application/json";
// a token goes as "Authorization: Bearer <token>".
struct ServiceCall {
  std::string method{};
  std::string_view endpoint{};
  std::optional<std::string> token{};
  std::optional<std::string> body{};
};

HttpRequest service_request(const ServiceCall& call);

// A JSON object with its keys in the given order, all values texts.
std::string json_text_object(std::initializer_list<std::pair<std::string_view, std::string_view>> members);

// "404 Not Found"; a number without a registered phrase reads "599 <unknown status code>".
std::string status_text(long status);

bool is_success_status(long status);
bool is_session_rejection(long status);  // 401 or 403

// Replaces "{}" in `message_template` with `value`.
std::string fill_message(std::string_view message_template, std::string_view value);

// Every occurrence of a secret (texts shorter than 8 bytes are left alone) replaced by "[…]".
std::string without_secrets(std::string_view text, std::span<const std::string> secrets);

enum class ServiceFailureKind {
  unreachable,       // no answer status arrived
  session_rejected,  // 401 or 403 to a call made with the session token; the body was not read
  invalid_answer,    // the body could not be read completely or is no such record
  rejected,          // a readable answer that is no success
  local,             // a step on this machine failed (the push channel, a state of ours)
  cancelled,         // the program is stopping: the request was aborted or never sent; not a fault to report
};

struct ServiceFailure {
  ServiceFailureKind kind;
  std::string message;  // one line
};

// Message templates of one operation; "{}" is filled in.
struct ServiceMessages {
  std::string_view unreachable;
  std::string_view invalid_answer;
  std::string_view rejected;
};

inline constexpr std::string_view session_invalid_message = "Die Windows-Push-Sitzung ist nicht mehr gültig.";

// Reads the outcome of a push call in five steps: no answer (`cancelled` when the request was
// stopped, else `unreachable`); 401/403 when `with_session_token`;
// the body as a record of `shape`; success for 2xx with `success` true; otherwise the answer's
// `message` (even when empty) or the rejected template with the status. Texts that reach the
// message are made one line and lose every secret of `secrets`.
[[nodiscard]] std::expected<ServiceAnswer, ServiceFailure> read_push_answer(const std::expected<HttpResponse, Error>& sent,
                                                              bool with_session_token,
                                                              std::span<const AnswerField> shape,
                                                              const ServiceMessages& messages,
                                                              std::span<const std::string> secrets);

}  // namespace qv
