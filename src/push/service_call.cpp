/*
 * Builds the requests to the push service and turns what comes back into an answer or a failure of
 * a definite kind with a one-line text. A ServiceCall becomes an HTTP request, which goes out
 * through a client with either the push or the report timeout; the outcome is then handed to
 * read_push_answer with the call's shape and message templates. The checks there run from
 * transport over session and body to status, and the first that applies decides the kind. Texts
 * that may quote the service or the transport have the given secrets cut out.
 */
#include "push/service_call.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "build_settings.hpp"

namespace qv {
namespace {

struct Phrase {
  long status;
  std::string_view text;
};

// The registered reason phrases (IANA HTTP Status Code Registry).
constexpr Phrase reason_phrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// The push and the report client differ only in the timeout passed here. A test_timeout above zero
// replaces it for both; zero or less leaves it as it is.
std::expected<HttpClient, Error> make_client(const PushServiceOptions& options, std::chrono::milliseconds timeout,
                                            std::stop_token stop) {
  const std::string host(build::service_host);
  return make_http_client({.user_agent = std::string(push_user_agent),
                           .total_timeout = options.test_timeout > std::chrono::milliseconds::zero()
                                                ? options.test_timeout
                                                : timeout,
                           .stop = std::move(stop),
                           // The service answers on its host with and without "www.".
                           .shared_origin_hosts = {host, "www." + host},
                           .extra_ca_file = options.extra_ca_file,
                           .connect_to = options.connect_to});
}

// Secrets are found by exact match, so they are cut out before one_line can change the text around
// or inside them.
ServiceFailure failure(ServiceFailureKind kind, std::string text, std::span<const std::string> secrets) {
  return {kind, one_line(without_secrets(text, secrets))};
}

}  // namespace

// The endpoint is appended as it stands, without escaping, and brings no leading slash:
// "push/poll", for example.
std::string service_endpoint_url(std::string_view endpoint) {
  return "https://" + std::string(build::service_host) + "/wp-json/quentoriva/v1/windows/" + std::string(endpoint);
}

std::expected<HttpClient, Error> make_push_http_client(const PushServiceOptions& options, std::stop_token stop) {
  return make_client(options, push_client_timeout, std::move(stop));
}

std::expected<HttpClient, Error> make_report_http_client(const PushServiceOptions& options, std::stop_token stop) {
  return make_client(options, report_client_timeout, std::move(stop));
}

// Token and body are each optional, and a missing one drops its header too. Present but empty
// still counts as present: an empty body is sent with its content type.
HttpRequest service_request(const ServiceCall& call) {
  HttpRequest request{.method = call.method, .url = service_endpoint_url(call.endpoint)};
  if (call.token) request.headers.emplace_back("Authorization", "Bearer " + *call.token);
  if (call.body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *call.body;
  }
  return request;
}

// Members keep the order of the list; a repeated key keeps its first place and takes the last
// value. An empty list gives {} and not null, because the value starts out as an object.
std::string json_text_object(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, value] : members) object[std::string(key)] = std::string(value);
  // Compact, with non-ASCII characters left unescaped. Invalid UTF-8 is written as the replacement
  // character; the default handler would throw instead.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// 404 gives "404 Not Found"; a status outside the table, such as 299, gives "299 <unknown status
// code>".
std::string status_text(long status) {
  const auto found = std::ranges::find(reason_phrases, status, &Phrase::status);
  const std::string_view phrase = found != std::end(reason_phrases) ? found->text : "<unknown status code>";
  return std::to_string(status) + " " + std::string(phrase);
}

bool is_success_status(long status) { return status >= 200 && status <= 299; }

bool is_session_rejection(long status) { return status == 401 || status == 403; }

// Only the first "{}" is filled, and the inserted value is not searched, so braces in a service's
// message stay as they are. A template without "{}" comes back unchanged.
std::string fill_message(std::string_view message_template, std::string_view value) {
  std::string text(message_template);
  if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

std::string without_secrets(std::string_view text, std::span<const std::string> secrets) {
  std::string out(text);
  for (const std::string& secret : secrets) {
    // An empty secret would match at every position and keep the loop below running for ever; a
    // very short one would blot out ordinary words.
    if (secret.size() < 8) continue;
    // The search resumes at the marker just written. It still ends, because the marker has 5 bytes
    // in UTF-8 and a secret at least 8, so the text shrinks each time.
    for (auto at = out.find(secret); at != std::string::npos; at = out.find(secret, at)) {
      out.replace(at, secret.size(), "[…]");
    }
  }
  return out;
}

std::expected<ServiceAnswer, ServiceFailure> read_push_answer(const std::expected<HttpResponse, Error>& sent,
                                                              bool with_session_token,
                                                              std::span<const AnswerField> shape,
                                                              const ServiceMessages& messages,
                                                              std::span<const std::string> secrets) {
  if (!sent) {
    // Kept apart from unreachable, so that a caller can tell a stopped request from a service that
    // did not respond.
    if (sent.error().kind == ErrorKind::cancelled) {
      return std::unexpected(ServiceFailure{ServiceFailureKind::cancelled, one_line(sent.error().message)});
    }
    return std::unexpected(
        failure(ServiceFailureKind::unreachable, fill_message(messages.unreachable, sent.error().message), secrets));
  }
  const HttpResponse& response = *sent;
  // Comes before any look at the body, so a 401 with an unreadable body still counts as a lost
  // session. Without a session token a 401 or 403 says nothing about one and is treated like any
  // other status.
  if (with_session_token && is_session_rejection(response.status)) {
    return std::unexpected(ServiceFailure{ServiceFailureKind::session_rejected, std::string(session_invalid_message)});
  }
  if (response.body_error) {
    return std::unexpected(failure(ServiceFailureKind::invalid_answer,
                                   fill_message(messages.invalid_answer, response.body_error->message), secrets));
  }
  // The body is read whatever the status: a 500 with an HTML page is an invalid answer, while a
  // 500 with {"success":false,"message":"x"} is a rejection that reads "x".
  auto answer = read_service_answer(response.body, shape);
  if (!answer) {
    return std::unexpected(
        failure(ServiceFailureKind::invalid_answer, fill_message(messages.invalid_answer, answer.error()), secrets));
  }
  // Both have to agree: a 200 with success false is a rejection, and so is a 500 with success
  // true.
  if (is_success_status(response.status) && answer->success) return std::move(*answer);
  // The service's own words go before the status. Without them the template gets the status text,
  // even "200 OK" when only `success` was false.
  if (answer->message) return std::unexpected(failure(ServiceFailureKind::rejected, *answer->message, secrets));
  return std::unexpected(
      failure(ServiceFailureKind::rejected, fill_message(messages.rejected, status_text(response.status)), secrets));
}

}  // namespace qv
