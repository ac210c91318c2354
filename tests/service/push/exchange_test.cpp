// The push exchange and the channel activation against the stand-in's push/exchange and push/channel.
#include <ostream>

#include "push/activation.hpp"
#include "push/push_state.hpp"
#include "push/session.hpp"
#include "service/push/push_fixture.hpp"

namespace qv {
namespace {

const std::string page_code = "PageCode_" + std::string(30, 'k');
const std::string token_in_use(test::standin_push_token);
const std::string activated_line = "QuenToriva: Windows-Push wurde für diese App-Sitzung aktiviert.";
const std::string realtime_line = "QuenToriva: WNS-Echtzeitkanal ist aktiv; Polling-Fallback pausiert.";
const std::string no_identity_line =
    "QuenToriva: Ausführungsmodus: Desktop-Installation ohne Store-Paket. Keine Package Identity; WNS-Echtzeit ist "
    "hier nicht verfügbar. Polling-Fallback bleibt aktiv.";

std::string callback_address(std::optional<std::string> code, std::optional<std::string> state) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (code) pairs.emplace_back("code", *code);
  if (state) pairs.emplace_back("state", *state);
  return "https://" + service_host + "/windows-app/push/callback/?" + form_urlencode(pairs) + "&sourceTab=main";
}

struct ExchangeTest : PushServiceTest {
  PendingPushRegistration registration;

  void SetUp() override {
    PushServiceTest::SetUp();
    auto prepared = prepare_push_registration(*context);
    ASSERT_TRUE(prepared) << prepared.error().message;
    registration = *prepared;
  }
  void callback(std::optional<std::string> code, std::optional<std::string> state) {
    handle_push_callback(*context, parsed(callback_address(std::move(code), std::move(state))));
  }
  void activate() {
    callback(page_code, registration.state);
    settle();
  }
  void expect_activation_failed(const std::string& message) {
    EXPECT_THAT(lines.errors(), ElementsAre("QuenToriva Windows-Push: " + message));
    const auto shown = notifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Windows-Benachrichtigungen nicht aktiviert");
    EXPECT_EQ(shown[0].body, message);
    EXPECT_FALSE(token());
    EXPECT_FALSE(context->push->activation_running.load());
  }
};

TEST_F(ExchangeTest, WithoutPackageIdentityTheSessionPollsAndNoChannelOpens) {
  activate();
  const auto calls = rest().calls("push/exchange");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_FALSE(calls[0].header("Authorization"));
  EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
  const auto body = body_of(calls[0]);
  EXPECT_THAT(keys_of(body), ElementsAre("code", "state", "device_id", "verifier", "app_version"));
  EXPECT_EQ(body["code"], page_code);
  EXPECT_EQ(body["state"], registration.state);
  EXPECT_EQ(body["device_id"], registration.device_id);
  EXPECT_EQ(body["verifier"], registration.verifier);
  EXPECT_EQ(body["app_version"], "0.2.0");

  EXPECT_EQ(token(), token_in_use);
  EXPECT_THAT(lines.outputs(), ElementsAre(no_identity_line, activated_line));
  EXPECT_THAT(lines.errors(), IsEmpty());
  EXPECT_THAT(notifications(), IsEmpty());
  EXPECT_EQ(desktop.read(&test::FakePushPlatform::channel_requests), 0);
  EXPECT_THAT(rest().calls("push/channel"), IsEmpty());
}

struct ExchangeAnswerCase {
  std::string name;
  test::ScriptedAnswer answer;
  std::string message;  // ending in "*": its beginning; empty: success
  friend void PrintTo(const ExchangeAnswerCase& c, std::ostream* os) { *os << c.name; }
};

class ExchangeAnswers : public ExchangeTest, public ::testing::WithParamInterface<ExchangeAnswerCase> {};

TEST_P(ExchangeAnswers, DecideTheActivation) {
  const ExchangeAnswerCase& c = GetParam();
  rest().script("push/exchange", {c.answer});
  activate();
  ASSERT_EQ(rest().calls("push/exchange").size(), 1u);
  if (c.message.empty()) {
    EXPECT_EQ(token(), token_in_use);
    EXPECT_THAT(lines.errors(), IsEmpty());
    return;
  }
  const auto errors = lines.errors();
  ASSERT_EQ(errors.size(), 1u);
  const std::string message = errors[0].substr(std::string("QuenToriva Windows-Push: ").size());
  if (c.message.ends_with("*")) {
    EXPECT_THAT(message, StartsWith(c.message.substr(0, c.message.size() - 1)));
  } else {
    EXPECT_EQ(message, c.message);
  }
  expect_activation_failed(message);
  EXPECT_THAT(lines.outputs(), IsEmpty());
  for (const std::string& secret : {registration.verifier, page_code}) {
    EXPECT_EQ(message.find(secret), std::string::npos);
  }
}

const std::string invalid = "Die Antwort der Windows-Push-Registrierung ist ungültig: *";
const std::string foreign_exchange =
    "https://" + std::string(test::foreign_host) + std::string(test::rest_prefix) + "push/exchange";
const std::string refused_elsewhere =
    "Die Windows-Push-Registrierung konnte den Server nicht erreichen: Eine Weiterleitung auf einen anderen Server "
    "wurde abgelehnt.";

INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeAnswers,
    ::testing::Values(
        ExchangeAnswerCase{"HtmlServerError", test::html_answer(500), invalid},
        ExchangeAnswerCase{"JsonServerErrorWithoutMessage", test::json_answer(500, R"({"success":false})"),
                           "Windows-Push konnte nicht aktiviert werden (HTTP 500 Internal Server Error)."},
        ExchangeAnswerCase{"RefusedWithMessage",
                           test::json_answer(200, R"({"success":false,"message":"Der Code ist abgelaufen."})"),
                           "Der Code ist abgelaufen."},
        ExchangeAnswerCase{"SuccessWithoutToken", test::json_answer(200, R"({"success":true})"),
                           "Der Server hat kein gültiges Windows-Push-Token geliefert."},
        ExchangeAnswerCase{"ShortToken", test::json_answer(200, R"({"success":true,"token":"kurz-0123456789abcdef"})"),
                           "Der Server hat kein gültiges Windows-Push-Token geliefert."},
        ExchangeAnswerCase{"TokenWithForbiddenBytes",
                           test::json_answer(200, R"({"success":true,"token":"abcdefghijklmnopqrstuvwxyz/.0"})"),
                           "Der Server hat kein gültiges Windows-Push-Token geliefert."},
        ExchangeAnswerCase{"UnauthorizedIsAPlainRejection", test::json_answer(401, R"({"success":false})"),
                           "Windows-Push konnte nicht aktiviert werden (HTTP 401 Unauthorized)."},
        ExchangeAnswerCase{"MalformedJson", test::json_answer(200, R"({"success":true,"token":)"), invalid},
        ExchangeAnswerCase{"DuplicateKeys",
                           test::json_answer(200, R"({"success":false,"success":true,"token":")" + token_in_use + "\"}"),
                           invalid},
        ExchangeAnswerCase{"TrailingText",
                           test::json_answer(200, R"({"success":true,"token":")" + token_in_use + "\"} {}"), invalid},
        ExchangeAnswerCase{"ArrayForm", test::json_answer(200, R"([true,")" + token_in_use + R"(",null])"), ""},
        ExchangeAnswerCase{"CutBody",
                           test::ScriptedAnswer{.status = 200,
                                                .body = R"({"success":true,"token":")" + token_in_use + "\"}",
                                                .delivery = test::ScriptedAnswer::Delivery::cut},
                           invalid},
        ExchangeAnswerCase{"MessageOnOneLine",
                           test::json_answer(400, R"({"success":false,"message":"Fehler\nQuenToriva: erfunden"})"),
                           "Fehler\\nQuenToriva: erfunden"},
        ExchangeAnswerCase{"RedirectToHttp",
                           test::redirect_answer(307, "http://" + service_host + "/wp-json/quentoriva/v1/windows/push/exchange"),
                           "Die Windows-Push-Registrierung konnte den Server nicht erreichen: Eine Weiterleitung*"},
        // The stand-in answers the other host on its certificate too: a followed redirect would
        // show as a second call there and an activation with its token.
        ExchangeAnswerCase{"Redirect307ToAnotherHost", test::redirect_answer(307, foreign_exchange), refused_elsewhere},
        ExchangeAnswerCase{"Redirect308ToAnotherHost", test::redirect_answer(308, foreign_exchange), refused_elsewhere},
        ExchangeAnswerCase{"Redirect302ToAnotherHost", test::redirect_answer(302, foreign_exchange), refused_elsewhere}),
    [](const auto& info) { return info.param.name; });

// Within the service origin a 308 is followed and takes the body along.
TEST_F(ExchangeTest, RedirectWithinTheServiceKeepsTheBody) {
  rest().script("push/exchange",
                {test::redirect_answer(308, "https://" + service_host + std::string(test::rest_prefix) + "push/exchange")});
  activate();
  const auto calls = rest().calls("push/exchange");
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.host, service_host);
    EXPECT_EQ(call.method, "POST");
    EXPECT_EQ(body_of(call)["verifier"], registration.verifier);
  }
  EXPECT_EQ(token(), token_in_use);
}

TEST_F(ExchangeTest, CallbackChecksComeBeforeAnyRequest) {
  callback(page_code, std::nullopt);
  callback(std::nullopt, registration.state);
  callback(page_code, "");
  callback("kurz", registration.state);
  settle();
  EXPECT_THAT(lines.errors(), ElementsAre("QuenToriva Windows-Push: Code oder State fehlt.",
                                          "QuenToriva Windows-Push: Code oder State fehlt.",
                                          "QuenToriva Windows-Push: Callback besitzt ein ungültiges Format.",
                                          "QuenToriva Windows-Push: Callback besitzt ein ungültiges Format."));
  EXPECT_THAT(notifications(), IsEmpty());

  lines.clear();
  callback(page_code, std::string(64, 'b'));
  settle();
  expect_activation_failed("Die Sicherheitsprüfung der Windows-Push-Registrierung stimmt nicht überein.");
  EXPECT_THAT(rest().all_calls(), IsEmpty());
}

TEST_F(ExchangeTest, SecondCallbackDuringASlowExchangeSendsNothing) {
  rest().script("push/exchange", {test::held(test::json_answer(200, R"({"success":true,"token":")" + token_in_use + "\"}"))});
  callback(page_code, registration.state);
  ASSERT_TRUE(rest().wait_for_calls("push/exchange", 1, 30s));
  callback(page_code, registration.state);
  callback("Another_" + page_code, registration.state);
  rest().release("push/exchange");
  settle();
  EXPECT_EQ(rest().calls("push/exchange").size(), 1u);
  EXPECT_EQ(token(), token_in_use);

  // With a session held the route does nothing either, and says nothing.
  callback(page_code, registration.state);
  settle();
  EXPECT_EQ(rest().calls("push/exchange").size(), 1u);
  EXPECT_THAT(lines.errors(), IsEmpty());
  EXPECT_THAT(lines.outputs(), ElementsAre(no_identity_line, activated_line));
}

// The program stops during the exchange: the request ends at once, and its end is no failure to show.
TEST_F(ExchangeTest, AnExchangeStoppedByTheExitEndsQuietly) {
  rest().script("push/exchange", {test::held(test::json_answer(200, R"({"success":true,"token":")" + token_in_use + "\"}"))});
  callback(page_code, registration.state);
  ASSERT_TRUE(rest().wait_for_calls("push/exchange", 1, 30s));
  context->push->stop.request_stop();
  settle();
  EXPECT_FALSE(token());
  EXPECT_THAT(lines.errors(), IsEmpty());
  EXPECT_THAT(notifications(), IsEmpty());
}

TEST_F(ExchangeTest, AfterARejectedSessionTheNextActivationIsAnnouncedAgain) {
  activate();
  invalidate_push_session(*context, token_in_use);
  EXPECT_FALSE(token());
  activate();
  EXPECT_EQ(rest().calls("push/exchange").size(), 2u);
  EXPECT_EQ(token(), token_in_use);
  EXPECT_THAT(lines.outputs(), ElementsAre(no_identity_line, activated_line, no_identity_line, activated_line));
}

TEST_F(ExchangeTest, ServerWithAnUnknownCertificateIsUnreachable) {
  PushServiceOptions without_ca = options();
  without_ca.extra_ca_file.clear();
  stop_tasks(context->tasks);
  context = make_context(without_ca);
  context->push->pending_registration.change([&](auto& held) { held = registration; });
  activate();
  const auto errors = lines.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], StartsWith("QuenToriva Windows-Push: Die Windows-Push-Registrierung konnte den Server nicht "
                                    "erreichen: Das Zertifikat des Servers wurde nicht akzeptiert"));
  EXPECT_FALSE(token());
  EXPECT_THAT(rest().all_calls(), IsEmpty());
}

// ---------------------------------------------------------------- the push channel

struct ChannelTest : ExchangeTest {
  void SetUp() override {
    ExchangeTest::SetUp();
    desktop.identity = "QuenToriva.Windows_8wekyb3d8bbwe!App";
  }
  std::shared_ptr<test::FakePushChannel> channel() { return desktop.last_channel(); }
  void expect_unavailable(const std::string& message) {
    EXPECT_THAT(lines.errors(),
                ElementsAre("QuenToriva WNS nicht verfügbar: " + message + " Polling-Fallback bleibt aktiv."));
    EXPECT_FALSE(context->push->realtime_active.load());
    EXPECT_FALSE(context->push->wns_channel.snapshot_or(nullptr));
  }
};

TEST_F(ChannelTest, ChannelIsRegisteredAndItsNotificationsRefreshTheTray) {
  rest().script("push/channel", {test::json_answer(200, R"({"success":true,"tray":{"mailbox_unread":2}})")});
  activate();
  const auto calls = rest().calls("push/channel");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer " + token_in_use);
  EXPECT_EQ(calls[0].body, R"({"channel_uri":")" + desktop.channel_uri + R"(","app_version":"0.2.0"})");
  EXPECT_THAT(lines.outputs(), ElementsAre(realtime_line, activated_line));
  EXPECT_THAT(lines.errors(), IsEmpty());
  EXPECT_THAT(notifications(), IsEmpty());
  EXPECT_TRUE(context->push->realtime_active.load());
  EXPECT_FALSE(context->push->channel_setup_running.load());
  EXPECT_EQ(tray_lines().mailbox, "Postfach · 2 ungelesen");
  ASSERT_TRUE(channel());
  EXPECT_FALSE(channel()->closed());

  rest().script("push/state", {test::json_answer(200, R"({"success":true,"tray":{"assignments_open":4}})")});
  ASSERT_TRUE(channel()->deliver());
  settle();
  const auto refreshes = rest().calls("push/state");
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].method, "GET");
  EXPECT_EQ(refreshes[0].header("Authorization"), "Bearer " + token_in_use);
  EXPECT_EQ(tray_lines().assignments, "Aufgaben · 4 offen");
}

TEST_F(ChannelTest, UnauthorizedChannelRegistrationEndsTheSession) {
  rest().script("push/channel", {test::json_answer(401, R"({"success":true})")});
  activate();
  expect_unavailable("Die Windows-Push-Sitzung ist nicht mehr gültig.");
  EXPECT_FALSE(token());
  EXPECT_THAT(scripts(), ElementsAre(std::string(push_exchange_reset_script)));
  EXPECT_THAT(lines.outputs(), IsEmpty());
  EXPECT_THAT(notifications(), IsEmpty());
  ASSERT_TRUE(channel());
  EXPECT_TRUE(channel()->closed());
  EXPECT_FALSE(context->push->session_announced.load());
}

struct ChannelFailureCase {
  std::string name;
  std::function<void(test::FakePushPlatform&, test::ServiceRest&)> arrange;
  std::string message;  // ending in "*": its beginning
  bool channel_made;
  friend void PrintTo(const ChannelFailureCase& c, std::ostream* os) { *os << c.name; }
};

class ChannelFailures : public ChannelTest, public ::testing::WithParamInterface<ChannelFailureCase> {};

TEST_P(ChannelFailures, KeepTheSessionAndCloseEveryChannelMade) {
  const ChannelFailureCase& c = GetParam();
  c.arrange(desktop, rest());
  activate();
  const auto errors = lines.errors();
  ASSERT_EQ(errors.size(), 1u);
  const std::string prefix = "QuenToriva WNS nicht verfügbar: ";
  const std::string suffix = " Polling-Fallback bleibt aktiv.";
  ASSERT_THAT(errors[0], StartsWith(prefix));
  const std::string message = errors[0].substr(prefix.size(), errors[0].size() - prefix.size() - suffix.size());
  if (c.message.ends_with("*")) {
    EXPECT_THAT(message, StartsWith(c.message.substr(0, c.message.size() - 1)));
  } else {
    EXPECT_EQ(message, c.message);
  }
  EXPECT_FALSE(context->push->realtime_active.load());
  EXPECT_FALSE(context->push->channel_setup_running.load());
  EXPECT_EQ(token(), token_in_use);
  EXPECT_THAT(lines.outputs(), ElementsAre(activated_line));
  EXPECT_THAT(notifications(), IsEmpty());
  const auto made = channel();
  ASSERT_EQ(made != nullptr, c.channel_made);
  if (made) {
    EXPECT_TRUE(made->closed());
    EXPECT_FALSE(made->deliver()) << "a handler stayed installed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelFailures,
    ::testing::Values(
        ChannelFailureCase{"RequestFails",
                           [](auto& d, auto&) { d.request_error = Error{ErrorKind::other, "Kein Dienst."}; },
                           "Der Windows-WNS-Kanal konnte nicht angefordert werden: Kein Dienst.", false},
        ChannelFailureCase{"WaitFails",
                           [](auto& d, auto&) { d.wait_error = Error{ErrorKind::connection, "Offline."}; },
                           "Der Windows-WNS-Kanal konnte nicht erstellt werden: Offline.", false},
        ChannelFailureCase{"AddressMissing",
                           [](auto& d, auto&) { d.uri_error = Error{ErrorKind::other, "Keine Adresse."}; },
                           "Die WNS-Kanaladresse ist nicht verfügbar: Keine Adresse.", true},
        ChannelFailureCase{"AddressOverHttp",
                           [](auto& d, auto&) { d.channel_uri = "http://db5p.notify.windows.com/?token=x"; },
                           "Windows hat eine unerwartete WNS-Kanaladresse geliefert.", true},
        ChannelFailureCase{"AddressOnAnotherHost",
                           [](auto& d, auto&) { d.channel_uri = "https://evilnotify.windows.com/?token=x"; },
                           "Windows hat eine unerwartete WNS-Kanaladresse geliefert.", true},
        ChannelFailureCase{"RegistrationRejected",
                           [](auto&, auto& r) { r.script("push/channel", {test::json_answer(500, R"({"success":false})")}); },
                           "Der WNS-Kanal wurde mit HTTP 500 Internal Server Error abgewiesen.", true},
        ChannelFailureCase{"RegistrationHtml",
                           [](auto&, auto& r) { r.script("push/channel", {test::html_answer(502)}); },
                           "Ungültige Antwort der WNS-Kanalregistrierung: *", true},
        ChannelFailureCase{"RegistrationRefusedWithMessage",
                           [](auto&, auto& r) {
                             r.script("push/channel", {test::json_answer(200, R"({"success":false,"message":"Nein."})")});
                           },
                           "Nein.", true},
        ChannelFailureCase{"RegistrationRedirectedToHttp",
                           [](auto&, auto& r) {
                             r.script("push/channel", {test::redirect_answer(307, "http://" + service_host + "/x")});
                           },
                           "Der WNS-Kanal konnte nicht bei QuenToriva registriert werden: Eine Weiterleitung*", true},
        ChannelFailureCase{"HandlerNotInstalled",
                           [](auto& d, auto&) { d.add_error = Error{ErrorKind::other, "Ereignis belegt."}; },
                           "Der WNS-Ereignishandler konnte nicht registriert werden: Ereignis belegt.", true}),
    [](const auto& info) { return info.param.name; });

TEST_F(ChannelTest, ResetThenNewActivationReplacesTheChannelQuietly) {
  activate();
  const auto first = channel();
  ASSERT_TRUE(first);
  handle_push_clear(*context);
  settle();
  EXPECT_TRUE(first->closed());
  EXPECT_TRUE(first->handler_removed());
  EXPECT_EQ(rest().calls("push/revoke").size(), 1u);

  lines.clear();
  activate();
  const auto second = channel();
  ASSERT_NE(second, first);
  EXPECT_FALSE(second->closed());
  // The reset leaves the session announced: no second activation line.
  EXPECT_THAT(lines.outputs(), ElementsAre(realtime_line));
  EXPECT_EQ(context->push->wns_channel.snapshot_or(nullptr) != nullptr, true);
}

}  // namespace
}  // namespace qv
