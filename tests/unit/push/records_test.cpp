/*
 * Checks how JSON from the service becomes records, and how the outcome of a push call becomes
 * either success or a failure with a message. The tables build on one another: the first reads a
 * tray status alone, the second a whole answer, in whose status shape the tray is embedded, and
 * the third starts from an HTTP response or a transport error and ends at a failure kind. Each row
 * carries its input and the expected result, and no request is sent.
 */
#include "push/records.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "push/service_call.hpp"

namespace qv {
namespace {

struct TrayCase {
  std::string name;
  std::string json;
  // The values in a row's record stand in the same order as in the array form: mailbox, arena,
  // assignments, daily state, daily target.
  std::optional<WindowsTrayStatus> expected;  // none: invalid
  friend void PrintTo(const TrayCase& c, std::ostream* os) { *os << c.name; }
};

class TrayStatusReading : public ::testing::TestWithParam<TrayCase> {};

TEST_P(TrayStatusReading, ReadsOrRefuses) {
  const TrayCase& c = GetParam();
  auto parsed = parse_json_strict(c.json);
  // Rows must be well-formed JSON. Stopping here keeps a slip in a row's text from passing as a
  // refusal by read_tray_status.
  ASSERT_TRUE(parsed) << parsed.error();
  auto status = read_tray_status(*parsed);
  if (!c.expected) {
    EXPECT_FALSE(status) << c.json;
    return;
  }
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, *c.expected);
}

// Counts are integers of 32 bits: 4294967295 passes and 4294967296 fails, as do 1.5 and 2.0. A
// missing key leaves 0 or an empty text, but an explicit null is refused. Arrays may stop early,
// so [7,1] gives 7 and 1 and leaves the rest at defaults; a sixth value is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayStatusReading,
    ::testing::Values(
        TrayCase{"Full",
                 R"({"mailbox_unread":1,"arena_invitations":0,"assignments_open":3,"daily_state":"done",)"
                 R"("daily_target_path":"/lernen/","other":[1,{"x":null}]})",
                 WindowsTrayStatus{1, 0, 3, "done", "/lernen/"}},
        TrayCase{"Empty", "{}", WindowsTrayStatus{}},
        TrayCase{"LargestCount", R"({"mailbox_unread":4294967295})", WindowsTrayStatus{4294967295u, 0, 0, "", ""}},
        TrayCase{"TooLarge", R"({"mailbox_unread":4294967296})", std::nullopt},
        TrayCase{"Negative", R"({"mailbox_unread":-1})", std::nullopt},
        TrayCase{"CountAsText", R"({"mailbox_unread":"3"})", std::nullopt},
        TrayCase{"Fraction", R"({"assignments_open":1.5})", std::nullopt},
        TrayCase{"WholeFloat", R"({"assignments_open":2.0})", std::nullopt},
        TrayCase{"NullCount", R"({"arena_invitations":null})", std::nullopt},
        TrayCase{"NumberAsText", R"({"daily_state":5})", std::nullopt},
        TrayCase{"NullText", R"({"daily_target_path":null})", std::nullopt},
        TrayCase{"ArrayForm", R"([2,1,0,"started","/x/"])", WindowsTrayStatus{2, 1, 0, "started", "/x/"}},
        TrayCase{"ShortArray", R"([7,1])", WindowsTrayStatus{7, 1, 0, "", ""}},
        TrayCase{"EmptyArray", R"([])", WindowsTrayStatus{}},
        TrayCase{"SixValues", R"([0,0,0,"","",0])", std::nullopt},
        TrayCase{"ArrayWrongType", R"(["1"])", std::nullopt},
        TrayCase{"NotAnObject", R"("tray")", std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct AnswerCase {
  std::string name;
  std::string body;
  // Chooses the shape the body is read with: true for the exchange answer, which carries a token,
  // false for the status answer, which carries a tray.
  bool exchange_shape;
  bool valid;
  // The members from here on have defaults, so a row can stop after the last one it cares about.
  // Rows that expect a refusal do not use them.
  bool success = false;
  std::optional<std::string> token{};
  std::optional<std::string> message{};
  bool has_tray = false;
  friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class AnswerReading : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerReading, ReadsOrRefuses) {
  const AnswerCase& c = GetParam();
  // Both shapes yield an answer with token and tray, so the same checks serve either. The member a
  // shape does not read stays absent whatever the body holds: a tray of 7 is ignored by the
  // exchange, a token of 5 by the status.
  auto answer = c.exchange_shape ? read_service_answer(c.body, exchange_answer_shape)
                                 : read_service_answer(c.body, status_answer_shape);
  // The message may be built while the answer holds a value, and error() must not be called then,
  // so the value is tested first.
  ASSERT_EQ(answer.has_value(), c.valid) << (answer ? std::string("read") : answer.error());
  if (!answer) return;
  EXPECT_EQ(answer->success, c.success);
  EXPECT_EQ(answer->token, c.token);
  EXPECT_EQ(answer->message, c.message);
  EXPECT_EQ(answer->tray.has_value(), c.has_tray);
}

// Both array forms have three places: success, token, message for the exchange and success,
// message, tray for the status. Two or four values are refused. Nulls read as absent except for
// success, which is required. White space after the record is fine, further text is not. A tray
// with a negative count or a repeated count makes the whole status answer invalid, whereas a null
// tray is simply absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerReading,
    ::testing::Values(
        AnswerCase{"Exchange", R"({"success":true,"token":"t","message":"m","tray":7})", true, true, true, "t", "m"},
        AnswerCase{"NullsAreAbsent", R"({"success":false,"token":null,"message":null})", true, true, false},
        AnswerCase{"SuccessMissing", R"({"token":"t"})", true, false},
        AnswerCase{"SuccessAsText", R"({"success":"true"})", true, false},
        AnswerCase{"TokenAsNumber", R"({"success":true,"token":5})", true, false},
        AnswerCase{"DuplicateKey", R"({"success":true,"success":false})", true, false},
        // Keys the answer does not read are skipped with their values, whatever those hold.
        AnswerCase{"DuplicateKeyInIgnoredMember", R"({"success":true,"x":{"a":1,"a":2}})", true, true, true},
        AnswerCase{"IgnoredKeyTwice", R"({"x":[],"success":false,"x":{}})", true, true, false},
        AnswerCase{"TrayNotReadByTheExchange", R"({"success":true,"tray":{"a":1,"a":2},"token":"t"})", true, true,
                   true, "t"},
        AnswerCase{"DuplicateCountInTray", R"({"success":true,"tray":{"mailbox_unread":1,"mailbox_unread":2}})", false,
                   false},
        AnswerCase{"DuplicateInsideTheTrayIgnored",
                   R"({"success":true,"tray":{"mailbox_unread":1,"extra":{"a":1,"a":2}}})", false, true, true,
                   std::nullopt, std::nullopt, true},
        AnswerCase{"TrailingText", R"({"success":true} x)", true, false},
        AnswerCase{"TrailingWhiteSpace", "{\"success\":true} \n", true, true, true},
        AnswerCase{"Malformed", R"({"success":true)", true, false},
        AnswerCase{"Html", "<html><body>Fehler</body></html>", true, false},
        AnswerCase{"Empty", "", true, false},
        AnswerCase{"NotAnObject", "true", true, false},
        AnswerCase{"ExchangeArray", R"([true,"tok",null])", true, true, true, "tok"},
        AnswerCase{"ArrayTooShort", R"([true,"tok"])", true, false},
        AnswerCase{"ArrayTooLong", R"([true,"tok",null,1])", true, false},
        AnswerCase{"StatusWithTray", R"({"success":true,"tray":{"mailbox_unread":2},"token":5})", false, true, true,
                   std::nullopt, std::nullopt, true},
        AnswerCase{"StatusArray", R"([false,"nein",[1]])", false, true, false, std::nullopt, "nein", true},
        AnswerCase{"NullTray", R"({"success":true,"tray":null})", false, true, true},
        AnswerCase{"InvalidTrayMakesAllInvalid", R"({"success":true,"tray":{"mailbox_unread":-1}})", false, false}),
    [](const auto& info) { return info.param.name; });

TEST(StatusText, RegisteredPhraseOrUnknown) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  // Codes without a registered phrase get a fixed text after the number, whatever their class: 599
  // and 299 are treated alike.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

// The five steps of reading a push call's answer, over answers as the client hands them on.
struct PushAnswerCase {
  std::string name;
  // Either a response with any HTTP status or the error that kept one from arriving; an error
  // status such as 500 is still a response.
  std::expected<HttpResponse, Error> sent;
  // Whether the call carried a session token. It decides what a 401 means: a rejected session with
  // a token, an ordinary refusal without one.
  bool with_token;
  std::optional<ServiceFailureKind> failure;  // none: success
  std::string message{};  // ending in "*": the message's beginning
  friend void PrintTo(const PushAnswerCase& c, std::ostream* os) { *os << c.name; }
};

// A body error can stand beside a status, for a response whose head arrived before the transfer
// broke off.
HttpResponse response(long status, std::string body, std::optional<Error> body_error = std::nullopt) {
  return HttpResponse{.status = status, .body = std::move(body), .body_error = std::move(body_error)};
}

class PushAnswerReading : public ::testing::TestWithParam<PushAnswerCase> {};

// In order, the texts for an unreachable service, an unreadable answer and a refusal. The braces
// take the transport error, the reading error or the status with its phrase.
constexpr ServiceMessages messages{"Nicht erreichbar: {}", "Ungültig: {}", "Abgewiesen mit HTTP {}."};

TEST_P(PushAnswerReading, DecidesByStatusAndRecord) {
  const PushAnswerCase& c = GetParam();
  // The same text appears in the message of the last row, where it has to be replaced by the mark.
  const std::vector<std::string> secrets{"geheimes-token-0123456789abcdef"};
  auto answer = read_push_answer(c.sent, c.with_token, status_answer_shape, messages, secrets);
  if (!c.failure) {
    // The streamed part is evaluated only when the check fails, so error() is not touched on a
    // success.
    EXPECT_TRUE(answer) << answer.error().message;
    return;
  }
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, *c.failure);
  // A star marks messages that end in the JSON parser's own wording. It is cut off and the rest
  // compared as a beginning, so the rows do not depend on that wording.
  if (c.message.ends_with("*")) {
    EXPECT_TRUE(answer.error().message.starts_with(c.message.substr(0, c.message.size() - 1))) << answer.error().message;
  } else {
    EXPECT_EQ(answer.error().message, c.message);
  }
}

// The order of decisions shows in the rows. A transport error comes first, then 401 or 403 with a
// token, whatever the body holds. Next a cut or unparsable body is invalid, even with status 500
// or an empty 204. Last, a readable record is rejected if the status is an error or success is
// false. The service's message then wins over the status text, even when empty; its line breaks
// and control characters become visible escapes, so it cannot forge a second output line.
INSTANTIATE_TEST_SUITE_P(
    Cases, PushAnswerReading,
    ::testing::Values(
        PushAnswerCase{"Success", response(200, R"({"success":true})"), true, std::nullopt},
        PushAnswerCase{"NoContentBodyIsNoRecord", response(204, ""), true, ServiceFailureKind::invalid_answer,
                       "Ungültig: Ungültiges JSON*"},
        PushAnswerCase{"Unreachable", std::unexpected(Error{ErrorKind::tls, "Zertifikat abgelehnt"}), true,
                       ServiceFailureKind::unreachable, "Nicht erreichbar: Zertifikat abgelehnt"},
        PushAnswerCase{"Unauthorized", response(401, "<html>"), true, ServiceFailureKind::session_rejected,
                       "Die Windows-Push-Sitzung ist nicht mehr gültig."},
        PushAnswerCase{"ForbiddenWithCutBody", response(403, "{", Error{ErrorKind::connection, "abgebrochen"}), true,
                       ServiceFailureKind::session_rejected, "Die Windows-Push-Sitzung ist nicht mehr gültig."},
        PushAnswerCase{"UnauthorizedWithoutToken", response(401, R"({"success":false})"), false,
                       ServiceFailureKind::rejected, "Abgewiesen mit HTTP 401 Unauthorized."},
        PushAnswerCase{"HtmlServerError", response(500, "<!doctype html><p>Fehler</p>"), true,
                       ServiceFailureKind::invalid_answer, "Ungültig: Ungültiges JSON*"},
        PushAnswerCase{"CutBody", response(200, R"({"succ)", Error{ErrorKind::connection, "Verbindung abgebrochen"}),
                       true, ServiceFailureKind::invalid_answer, "Ungültig: Verbindung abgebrochen"},
        PushAnswerCase{"JsonServerErrorWithoutMessage", response(500, R"({"success":false})"), true,
                       ServiceFailureKind::rejected, "Abgewiesen mit HTTP 500 Internal Server Error."},
        PushAnswerCase{"ServerErrorWithSuccessTrue", response(503, R"({"success":true})"), true,
                       ServiceFailureKind::rejected, "Abgewiesen mit HTTP 503 Service Unavailable."},
        PushAnswerCase{"MessageWins", response(200, R"({"success":false,"message":"Bitte später."})"), true,
                       ServiceFailureKind::rejected, "Bitte später."},
        PushAnswerCase{"EmptyMessageIsTheWholeText", response(404, R"({"success":false,"message":""})"), true,
                       ServiceFailureKind::rejected, ""},
        PushAnswerCase{"MessageMadeOneLine",
                       response(400, R"({"success":false,"message":"Zeile 1\r\nQuenToriva: gefälscht\u0007"})"), true,
                       ServiceFailureKind::rejected, "Zeile 1\\r\\nQuenToriva: gefälscht\\u0007"},
        PushAnswerCase{"SecretsLeaveMessages",
                       response(400, R"({"success":false,"message":"Token geheimes-token-0123456789abcdef ungültig"})"),
                       true, ServiceFailureKind::rejected, "Token […] ungültig"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qv
