// The browser login and its failure reports, against the stand-in's passkey/fail.
#include <ostream>

#include "push/failure_report.hpp"
#include "push/login.hpp"
#include "service/push/push_fixture.hpp"

namespace qv {
namespace {

// The five leading characters cover a capital, a small letter, a digit, an underscore and a
// hyphen; 5 + 27 gives 32 bytes. The malformed cases append one more byte, so 33 is still an
// allowed length and the character alone decides the verdict.
const std::string good_code = "Ab3_-" + std::string(27, 'c');  // 32 allowed bytes

// A nullopt leaves the pair out, while an empty string yields a present but empty parameter. The
// login code treats the two differently: missing_state for the first, invalid_state for the
// second.
std::string deep_link(std::optional<std::string> code, std::optional<std::string> state) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (code) pairs.emplace_back("code", *code);
  if (state) pairs.emplace_back("state", *state);
  return "quentoriva-windows://auth/callback?" + form_urlencode(pairs);
}

// An address without a query is read as an empty one. The pairs come back as a list in address
// order, so callers using ElementsAre check order, duplicates and surplus parameters as well as
// values.
std::vector<std::pair<std::string, std::string>> query_of(const std::string& address) {
  return parse_form_urlencoded(parsed(address).query.value_or(""));
}

struct LoginTest : PushServiceTest {
  PendingPasskeyLogin start() {
    handle_passkey_start(*context);
    auto pending = context->passkey->pending.snapshot_or(std::nullopt);
    // A helper that returns a value cannot use ASSERT, so a missing login is recorded as a failure
    // here and the test continues with an empty one.
    EXPECT_TRUE(pending);
    return pending.value_or(PendingPasskeyLogin{});
  }
  void callback(std::optional<std::string> code, std::optional<std::string> state) {
    complete_passkey_login(*context, parsed(deep_link(std::move(code), std::move(state))));
  }
  bool pending() { return context->passkey->pending.snapshot_or(std::nullopt).has_value(); }
  // The reports that reached the stand-in once every report task ended.
  std::vector<nlohmann::ordered_json> reports() {
    // Reports are sent by tasks of their own; reading the calls before they have ended could miss
    // one. The calls are not cleared by reading, so a count that stays at 1 after another callback
    // means nothing new was sent.
    settle();
    std::vector<nlohmann::ordered_json> bodies;
    for (const auto& call : rest().calls("passkey/fail")) bodies.push_back(body_of(call));
    return bodies;
  }
  // Call this directly after the failing step: the notification must be the latest one, whereas
  // the error line may be anywhere in the log, so an older identical line would also match.
  void expect_notified(const std::string& message) {
    EXPECT_THAT(lines.errors(), ::testing::Contains("QuenToriva Passkey: " + message));
    const auto shown = notifications();
    // Guards back() against an empty list. It leaves this helper only; the calling test goes on.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().title, "Passkey-Anmeldung nicht abgeschlossen");
    EXPECT_EQ(shown.back().body, message);
    // A lower bound, because earlier failures or a completion in the same test may have shown the
    // window already.
    EXPECT_GE(desktop.read(&test::FakePushPlatform::main_window_shown), 1);
  }
};

TEST_F(LoginTest, StartOpensTheLoginPageWithStateAndChallengeOnly) {
  const PendingPasskeyLogin login = start();
  const auto opened = desktop.read(&test::FakePushPlatform::opened);
  ASSERT_EQ(opened.size(), 1u);
  const Url address = parsed(opened[0]);
  EXPECT_EQ(address.scheme, "https");
  EXPECT_EQ(address.hostname(), service_host);
  EXPECT_EQ(address.path, "/windows-app/anmelden/");
  EXPECT_THAT(query_of(opened[0]), ElementsAre(std::pair<std::string, std::string>{"state", login.state},
                                               std::pair<std::string, std::string>{"challenge", sha256_base64url(login.verifier)},
                                               std::pair<std::string, std::string>{"platform", "windows"},
                                               std::pair<std::string, std::string>{"runtime", "gtk"},
                                               std::pair<std::string, std::string>{"app_version", "0.2.0"}));
  EXPECT_EQ(login.state.size(), 64u);
  EXPECT_EQ(login.verifier.size(), 128u);
  // The page gets the hash of the verifier as its challenge. The verifier itself must stay in the
  // app until completion, where it is passed along with the code.
  EXPECT_EQ(opened[0].find(login.verifier), std::string::npos);
  EXPECT_EQ(login.started_at, clock.now());
  EXPECT_THAT(lines.errors(), IsEmpty());
  EXPECT_THAT(notifications(), IsEmpty());
}

TEST_F(LoginTest, BrowserThatCannotOpenForgetsThatLogin) {
  desktop.open_error = Error{ErrorKind::not_found, "Kein Browser eingerichtet."};
  // Called directly instead of through start(), which expects a login to be pending afterwards.
  handle_passkey_start(*context);
  expect_notified("Der Standardbrowser konnte nicht geöffnet werden: Kein Browser eingerichtet.");
  EXPECT_FALSE(pending());
  EXPECT_THAT(reports(), IsEmpty());
}

TEST_F(LoginTest, CompletionLoadsThePageOnceAndAReplayFindsNoLogin) {
  const PendingPasskeyLogin login = start();
  callback(good_code, login.state);
  const auto navigations = desktop.read(&test::FakePushPlatform::navigations);
  ASSERT_EQ(navigations.size(), 1u);
  const Url completion = parsed(navigations[0]);
  EXPECT_EQ(completion.hostname(), service_host);
  EXPECT_EQ(completion.path, "/windows-app/passkey/complete/");
  EXPECT_THAT(query_of(navigations[0]), ElementsAre(std::pair<std::string, std::string>{"code", good_code},
                                                    std::pair<std::string, std::string>{"state", login.state},
                                                    std::pair<std::string, std::string>{"verifier", login.verifier},
                                                    std::pair<std::string, std::string>{"platform", "windows"},
                                                    std::pair<std::string, std::string>{"app_version", "0.2.0"}));
  // Must be checked before the replay below, since a failed callback brings up the main window
  // too.
  EXPECT_EQ(desktop.read(&test::FakePushPlatform::main_window_shown), 1);
  EXPECT_THAT(lines.errors(), IsEmpty());
  EXPECT_FALSE(pending());

  // The first callback consumed the pending login, so the same code and state now meet none. There
  // is then no state and verifier to report with, hence a notification but no report.
  callback(good_code, login.state);
  expect_notified("Es wurde keine Passkey-Anmeldung aus dieser App gestartet.");
  EXPECT_EQ(desktop.read(&test::FakePushPlatform::navigations).size(), 1u);
  EXPECT_THAT(reports(), IsEmpty());
}

// There is one slot for a pending login: the second start replaces the first. A callback with the
// first state is therefore compared with the second login and ends it.
TEST_F(LoginTest, TwoStartsThenTheFirstStateFailsAndConsumesTheSecond) {
  const PendingPasskeyLogin first = start();
  const PendingPasskeyLogin second = start();
  ASSERT_NE(first.state, second.state);
  callback(good_code, first.state);
  expect_notified("Die Sicherheitsprüfung der Anmeldung stimmt nicht überein.");
  EXPECT_FALSE(pending());
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  // The report carries the values of the login that was pending, not the state the callback
  // brought. Comparing the dumped text also fixes the order of the keys.
  EXPECT_EQ(sent[0].dump(), nlohmann::ordered_json({{"state", second.state},
                                                    {"verifier", second.verifier},
                                                    {"reason", "state_mismatch"}})
                                .dump());

  // Even the right state comes too late, as the mismatch has already used up the login.
  callback(good_code, second.state);
  expect_notified("Es wurde keine Passkey-Anmeldung aus dieser App gestartet.");
  EXPECT_EQ(reports().size(), 1u);
  EXPECT_THAT(desktop.read(&test::FakePushPlatform::navigations), IsEmpty());
}

TEST_F(LoginTest, StateInCapitalsPassesTheFormatButNotTheComparison) {
  const PendingPasskeyLogin login = start();
  std::string upper = login.state;
  // The cast matters because toupper is undefined for negative char values other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, login.state);  // some digit is a letter, with near certainty
  callback(good_code, upper);
  expect_notified("Die Sicherheitsprüfung der Anmeldung stimmt nicht überein.");
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  // The reason is state_mismatch and not invalid_state: capitals are accepted as a format, but the
  // comparison is case-sensitive.
  EXPECT_EQ(sent[0]["reason"], "state_mismatch");
}

TEST_F(LoginTest, ExactlyOneHundredEightySecondsStillCompletes) {
  const PendingPasskeyLogin login = start();
  // The limit is inclusive: an age of exactly 180 s still completes, and one nanosecond more,
  // tried below, expires.
  clock.advance(180s);
  callback(good_code, login.state);
  EXPECT_EQ(desktop.read(&test::FakePushPlatform::navigations).size(), 1u);
  EXPECT_THAT(reports(), IsEmpty());

  // A fresh login is needed because the first was consumed. Its age counts from the clock as
  // already advanced, so the earlier 180 s do not add to it.
  const PendingPasskeyLogin late = start();
  clock.advance(180s + 1ns);
  callback(good_code, late.state);
  expect_notified("Die Passkey-Anmeldung ist abgelaufen. Bitte erneut starten.");
  // Still the one navigation from the first half; the expired login caused none.
  EXPECT_EQ(desktop.read(&test::FakePushPlatform::navigations).size(), 1u);
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["state"], late.state);
  EXPECT_EQ(sent[0]["verifier"], late.verifier);
  EXPECT_EQ(sent[0]["reason"], "expired");
}

struct MalformedCase {
  // Also becomes the test name through the generator below, so it must be unique and made of
  // letters and digits.
  std::string name;
  // For code and state alike, nullopt means that the parameter is absent from the link.
  std::optional<std::string> code;
  std::optional<std::string> state;  // "*": the pending login's
  std::string reason;
  std::string message;
  // Found by GoogleTest through argument-dependent lookup; failures then print the case name
  // instead of the whole structure.
  friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }
};

// TEST_P needs a fixture that also offers GetParam(); the interface adds that without changing
// LoginTest.
class MalformedCallback : public LoginTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedCallback, EndsThePendingLoginWithItsReason) {
  const MalformedCase& c = GetParam();
  const PendingPasskeyLogin login = start();
  // The table is built before any login exists, so the placeholder is replaced here. An absent
  // state compares unequal to "*" and stays absent.
  const auto state = c.state == "*" ? std::optional<std::string>(login.state) : c.state;
  callback(c.code, state);
  expect_notified(c.message);
  EXPECT_FALSE(pending());
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["state"], login.state);
  EXPECT_EQ(sent[0]["verifier"], login.verifier);
  EXPECT_EQ(sent[0]["reason"], c.reason);

  // The correct callback afterwards finds nothing, and that is not reported.
  callback(good_code, login.state);
  expect_notified("Es wurde keine Passkey-Anmeldung aus dieser App gestartet.");
  EXPECT_EQ(reports().size(), 1u);

  // Without a login there is nothing to report.
  callback(c.code, state);
  // The message is again the one for the malformed input and not the one for a missing login, so
  // the format verdict takes precedence over the lookup of the pending login.
  expect_notified(c.message);
  EXPECT_EQ(reports().size(), 1u);
}

// NoCodeNoState expects missing_code, which shows that the code is judged before the state.
// Lengths 23 and 513 lie just outside the allowed 24 to 512. The cases with a bad code use the
// pending login's own state, and those with a bad state use a good code, so a single fault
// explains the reason.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedCallback,
    ::testing::Values(
        MalformedCase{"NoCodeNoState", std::nullopt, std::nullopt, "missing_code", "Der einmalige Anmeldecode fehlt."},
        MalformedCase{"NoState", good_code, std::nullopt, "missing_state", "Die Sicherheitsprüfung der Anmeldung fehlt."},
        MalformedCase{"Code23", std::string(23, 'a'), "*", "invalid_code",
                      "Der einmalige Anmeldecode hat ein ungültiges Format."},
        MalformedCase{"Code513", std::string(513, 'a'), "*", "invalid_code",
                      "Der einmalige Anmeldecode hat ein ungültiges Format."},
        MalformedCase{"CodeWithDot", good_code + ".", "*", "invalid_code",
                      "Der einmalige Anmeldecode hat ein ungültiges Format."},
        MalformedCase{"CodeWithPadding", good_code + "=", "*", "invalid_code",
                      "Der einmalige Anmeldecode hat ein ungültiges Format."},
        MalformedCase{"State63", good_code, std::string(63, 'a'), "invalid_state",
                      "Die Sicherheitsprüfung hat ein ungültiges Format."},
        MalformedCase{"EmptyState", good_code, "", "invalid_state", "Die Sicherheitsprüfung hat ein ungültiges Format."}),
    [](const auto& info) { return info.param.name; });

TEST_F(LoginTest, CodeOfTheLimitsPasses) {
  // The two edges of the allowed length, 24 and 512. Each round starts its own login because a
  // completion uses it up, which makes two navigations in total.
  for (const std::string& code : std::vector<std::string>{std::string(24, 'x'), std::string(512, 'Y')}) {
    const PendingPasskeyLogin login = start();
    callback(code, login.state);
  }
  EXPECT_EQ(desktop.read(&test::FakePushPlatform::navigations).size(), 2u);
  EXPECT_THAT(lines.errors(), IsEmpty());
}

TEST_F(LoginTest, MissingMainViewIsReported) {
  // Code and state are correct here, so the missing view is what makes the completion fail.
  desktop.main_webview = false;
  const PendingPasskeyLogin login = start();
  callback(good_code, login.state);
  expect_notified("Die QuenToriva-Hauptansicht wurde nicht gefunden.");
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["reason"], "main_webview");
}

// The completion address holds the code and the verifier in its query, so an error text quoting
// that address would carry both into the notification and the log.
TEST_F(LoginTest, FailedNavigationNeverRepeatsCodeOrVerifier) {
  desktop.navigation_error = Error{ErrorKind::other, "Laden fehlgeschlagen:"};
  const PendingPasskeyLogin login = start();
  callback(good_code, login.state);
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["reason"], "navigation");
  const auto shown = notifications();
  ASSERT_EQ(shown.size(), 1u);
  // Compared by its beginning only, so text following the injected error is allowed; the loop
  // below searches the whole of it.
  EXPECT_THAT(shown[0].body, StartsWith("Die Anmeldung konnte nicht in QuenToriva übernommen werden: Laden fehlgeschlagen:"));
  // at(0) throws if no error line was written, so the test cannot pass by searching nothing.
  for (const std::string& text : {shown[0].body, lines.errors().at(0)}) {
    EXPECT_EQ(text.find(good_code), std::string::npos) << text;
    EXPECT_EQ(text.find(login.verifier), std::string::npos) << text;
  }
}

// ---------------------------------------------------------------- failure reports

struct ReportCase {
  std::string name;
  // Given out in order, one per request.
  std::vector<test::ScriptedAnswer> answers;
  std::size_t requests;
  // The pauses between attempts. No pause follows the last one, so the table always lists one
  // fewer than requests.
  std::vector<std::chrono::nanoseconds> waits;
  // Beginnings of the expected lines, one per failed attempt; a transport error may continue with
  // further detail.
  std::vector<std::string> errors;
  bool delivered;
  friend void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }
};

class ReportRetry : public LoginTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportRetry, RetriesOnlyWhatMayPassLater) {
  const ReportCase& c = GetParam();
  // The answers must be in place before the report is spawned, since its task may send at once.
  rest().script("passkey/fail", c.answers);
  const std::string state(64, 'a');
  const std::string verifier(128, 'V');
  // Spawned directly, without a login, so that state and verifier are fixed and the whole body can
  // be predicted.
  spawn_passkey_failure_report(*context, state, verifier, PasskeyFailureReason::expired);
  settle();
  const auto calls = rest().calls("passkey/fail");
  ASSERT_EQ(calls.size(), c.requests);
  for (const auto& call : calls) {
    EXPECT_EQ(call.method, "POST");
    // Compared as raw text: key order and the absence of spaces count, and a retry must send the
    // same body as the first attempt.
    EXPECT_EQ(call.body, R"({"state":")" + state + R"(","verifier":")" + verifier + R"(","reason":"expired"})");
    EXPECT_EQ(call.header("Content-Type"), "application/json");
    EXPECT_EQ(call.header("User-Agent"), "QuenToriva-Windows/0.2.0");
    EXPECT_FALSE(call.header("Authorization"));
  }
  EXPECT_EQ(clock.recorded_waits(), c.waits);
  const auto errors = lines.errors();
  // Stops on differing sizes, which keeps the index in the next loop valid for both lists.
  ASSERT_EQ(errors.size(), c.errors.size()) << ::testing::PrintToString(errors);
  for (std::size_t i = 0; i < errors.size(); ++i) EXPECT_THAT(errors[i], StartsWith(c.errors[i]));
  const std::vector<std::string> success{"QuenToriva Passkey: Fehlerstatus wurde an die Browserseite gemeldet."};
  // A delivered report leaves exactly one success line, even after failed attempts; an abandoned
  // one leaves none.
  EXPECT_EQ(lines.outputs(), c.delivered ? success : std::vector<std::string>{});
}

// The beginning shared by the rejection lines; the table appends the status, as in "429
// abgewiesen."
const std::string rejected = "QuenToriva Passkey: Fehlerstatus wurde vom Server mit HTTP ";

// Three attempts are the ceiling, with 350 ms and then double that, 700 ms, between them: a third
// 429 ends the report without another wait. 404, 429, 500, 502 and 503 are tried again, while 400
// and 401 end at once. 200, 201 and 204 count as delivered, and the body "x" shows that the answer
// need not be JSON. The 307 is not followed but counts as a failed attempt, and the "2" in its
// line shows that attempts are numbered from 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportRetry,
    ::testing::Values(
        ReportCase{"TooManyRequestsThrice",
                   {test::json_answer(429, "{}"), test::json_answer(429, "{}"), test::json_answer(429, "{}")},
                   3,
                   {350ms, 700ms},
                   {rejected + "429 abgewiesen.", rejected + "429 abgewiesen.", rejected + "429 abgewiesen."},
                   false},
        ReportCase{"ServerErrorsThenNoContent",
                   {test::html_answer(500), test::json_answer(503, "{}"), test::json_answer(204, "")},
                   3,
                   {350ms, 700ms},
                   {rejected + "500 abgewiesen.", rejected + "503 abgewiesen."},
                   true},
        ReportCase{"NotFoundRetried", {test::html_answer(404), test::json_answer(200, "x")}, 2, {350ms},
                   {rejected + "404 abgewiesen."}, true},
        ReportCase{"BadRequestOnce", {test::json_answer(400, "{}")}, 1, {}, {rejected + "400 abgewiesen."}, false},
        ReportCase{"UnauthorizedOnce", {test::json_answer(401, "{}")}, 1, {}, {rejected + "401 abgewiesen."}, false},
        ReportCase{"NoContentAtOnce", {test::json_answer(204, "")}, 1, {}, {}, true},
        ReportCase{"TransportErrorOnTheSecondAttempt",
                   {test::json_answer(502, "{}"),
                    test::redirect_answer(307, "http://" + service_host + "/wp-json/quentoriva/v1/windows/passkey/fail"),
                    test::json_answer(201, "")},
                   3,
                   {350ms, 700ms},
                   {rejected + "502 abgewiesen.",
                    "QuenToriva Passkey: Fehlerstatus konnte im Versuch 2 nicht gemeldet werden: Eine Weiterleitung"},
                   true}),
    [](const auto& info) { return info.param.name; });

// The program stops while the service holds the report: it ends at once, is not tried again and
// leaves no failure line.
TEST_F(LoginTest, AReportStoppedByTheExitEndsQuietly) {
  // The held answer keeps the request open, so the stop meets a report in flight.
  rest().script("passkey/fail", {test::held(test::json_answer(204, ""))});
  spawn_passkey_failure_report(*context, std::string(64, 'a'), std::string(128, 'V'), PasskeyFailureReason::expired);
  // Without this wait the tasks could be stopped before the request was sent, and the test would
  // not cover the open request. The 30 s are an upper bound, not a fixed delay.
  ASSERT_TRUE(rest().wait_for_calls("passkey/fail", 1, 30s));
  stop_tasks(context->tasks);
  EXPECT_EQ(rest().calls("passkey/fail").size(), 1u);
  // No recorded wait means that the interrupted attempt was not taken for a failure to be retried.
  EXPECT_THAT(clock.recorded_waits(), IsEmpty());
  EXPECT_THAT(lines.errors(), IsEmpty());
  EXPECT_THAT(lines.outputs(), IsEmpty());
}

TEST_F(LoginTest, ReportsOfNoLoginAreNotSent) {
  struct Input {
    std::string state;
    std::size_t verifier_bytes;
    bool sent;
  };
  // The state must be 64 hex digits in either case: 63 characters or the letter G are refused. The
  // verifier must have 32 to 512 bytes, so 31 and 513 are refused and both edges are sent.
  for (const Input& input : {Input{std::string(63, 'a'), 128, false}, Input{std::string(64, 'G'), 128, false},
                             Input{std::string(64, 'A'), 31, false}, Input{std::string(64, 'a'), 513, false},
                             Input{std::string(64, 'A'), 32, true}, Input{std::string(64, 'a'), 512, true}}) {
    // Calls add up over the loop, so each input is judged by the difference from this count.
    const std::size_t before = rest().calls("passkey/fail").size();
    spawn_passkey_failure_report(*context, input.state, std::string(input.verifier_bytes, 'v'),
                                 PasskeyFailureReason::navigation);
    // Needed before counting: a report still on its way would look like one that was refused.
    settle();
    EXPECT_EQ(rest().calls("passkey/fail").size() - before, input.sent ? 1u : 0u)
        << input.state << " " << input.verifier_bytes;
  }
}

}  // namespace
}  // namespace qv
