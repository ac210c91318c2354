// Tray refresh, the end of a rejected session and the push reset, against push/state and push/revoke.
#include <ostream>

#include "push/session.hpp"
#include "push/tray_status.hpp"
#include "service/push/push_fixture.hpp"

namespace qv {
namespace {

// Runs the push functions against a scripted service and then compares what the service received
// with what is left locally: the token, the push channel, the tray lines, the scripts sent to the
// page and the logged errors. Most tests begin with open_session, which gives the context a token,
// a fake channel and a tray showing 5 unread, then script an answer, trigger a refresh or a reset
// and call settle() before they look at the outcome. The error prefix tells the two refresh
// triggers apart: "Windows-Tray" for focus, "WNS-Tray-Aktualisierung" for a received notification.
const std::string session_a = "session-token-A-0123456789abcdef";
const std::string session_b = "session-token-B-0123456789abcdef";
const std::string rejected_line = "Die Windows-Push-Sitzung ist nicht mehr gültig.";

struct SessionTest : PushServiceTest {
  // The channel's callbacks each hold their own shared_ptr to this record, so it stays valid for
  // as long as a channel still carries them.
  std::shared_ptr<test::FakePushChannel> fake = std::make_shared<test::FakePushChannel>();

  // A session with a channel, its handler installed, and a tray that shows the service's status.
  void open_session(const std::string& session) {
    hold_session(session);
    auto channel = std::make_shared<PushChannel>();
    channel->remove_received_handler = [fake = fake](std::uint64_t registration) -> std::expected<void, Error> {
      std::lock_guard held(fake->mutex);
      fake->removed.push_back(registration);
      fake->handler = nullptr;
      return {};
    };
    channel->close = [fake = fake]() -> std::expected<void, Error> {
      std::lock_guard held(fake->mutex);
      ++fake->closes;
      return {};
    };
    // The same 77 goes into the context's wns_receive_registration below. Change both together, or
    // the fake and the context no longer speak of the same registration.
    fake->registration = 77;
    fake->handler = [] {};
    context->push->wns_channel.change([&](auto& held) { held = channel; });
    context->push->wns_receive_registration.change([](auto& held) { held = 77; });
    context->push->realtime_active = true;
    context->push->session_announced = true;
    // The baseline for every later check of the tray. No scripted answer in these tests carries 5
    // unread, so a mailbox line that still says 5 proves that nothing was applied.
    apply_tray_status(*context, {.mailbox_unread = 5, .daily_state = "done", .daily_target_path = "/postfach/"});
  }
  // Needs open_session first, since the 5 unread come from there. The token is a parameter because
  // a newer session may have replaced the opened one in the meantime.
  void expect_session_kept(const std::string& session) {
    EXPECT_EQ(token(), session);
    EXPECT_FALSE(fake->closed());
    EXPECT_THAT(scripts(), IsEmpty());
    EXPECT_EQ(tray_lines().mailbox, "Postfach · 5 ungelesen");
  }
  // Holds what a rejection by the service and a push reset have in common. They differ in
  // session_announced and in the script sent to the page, so each test checks those two itself.
  void expect_session_ended() {
    EXPECT_FALSE(token());
    EXPECT_TRUE(fake->closed());
    EXPECT_TRUE(fake->handler_removed());
    EXPECT_FALSE(context->push->realtime_active.load());
    EXPECT_EQ(tray_lines(), TrayStatusLines{});
    // open_session set "/postfach/", so this value shows that the target was really put back and
    // not just left alone.
    EXPECT_EQ(context->tray_runtime->daily_target_path.snapshot_or(""), "/pellvorn-uebung/?spaced=1");
  }
};

// open_session is not called, so both triggers run without a token. That is a normal state and
// must stay silent: no request and no error line.
TEST_F(SessionTest, WithoutASessionNothingIsSent) {
  on_push_notification_received(*context);
  spawn_tray_refresh_on_focus(*context);
  settle();
  EXPECT_THAT(rest().all_calls(), IsEmpty());
  EXPECT_THAT(lines.errors(), IsEmpty());
}

TEST_F(SessionTest, ForbiddenRefreshEndsTheSessionOnBothSides) {
  open_session(session_a);
  // The body claims success and 9 unread, yet the status decides: a 403 ends the session and the
  // tray in the body must not reach the lines.
  rest().script("push/state", {test::json_answer(403, R"({"success":true,"tray":{"mailbox_unread":9}})")});
  spawn_tray_refresh_on_focus(*context);
  settle();
  const auto calls = rest().calls("push/state");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer " + session_a);
  EXPECT_TRUE(calls[0].body.empty());
  expect_session_ended();
  EXPECT_FALSE(context->push->session_announced.load());
  EXPECT_THAT(scripts(), ElementsAre(std::string(push_exchange_reset_script)));
  EXPECT_THAT(lines.errors(), ElementsAre("QuenToriva Windows-Tray: " + rejected_line));
}

TEST_F(SessionTest, EndingWithoutTheMainViewDoesEverythingElse) {
  // Without the main view there is no page to run the reset script in. Token, channel, handler and
  // tray must be cleared all the same, here after a 401 where the test above uses 403.
  desktop.main_webview = false;
  open_session(session_a);
  rest().script("push/state", {test::json_answer(401, "")});
  on_push_notification_received(*context);
  settle();
  expect_session_ended();
  EXPECT_THAT(lines.errors(), ElementsAre("QuenToriva WNS-Tray-Aktualisierung: " + rejected_line));
}

// The cases below fill this by position, so a new or moved field changes the meaning of each of
// them.
struct RefreshCase {
  // Becomes the end of the test's name, so it must be unique among the cases and use only letters,
  // digits and underscores.
  std::string name;
  std::vector<test::ScriptedAnswer> answers;
  std::string error;  // after the prefix; ending in "*": its beginning; empty: none
  std::string mailbox_line;
  // GoogleTest picks this up and names the case in its messages instead of dumping the object's
  // bytes.
  friend void PrintTo(const RefreshCase& c, std::ostream* os) { *os << c.name; }
};

class RefreshAnswers : public SessionTest, public ::testing::WithParamInterface<RefreshCase> {};

TEST_P(RefreshAnswers, ApplyTheTrayOrSayWhyNot) {
  const RefreshCase& c = GetParam();
  open_session(session_a);
  rest().script("push/state", c.answers);
  on_push_notification_received(*context);
  settle();
  const auto errors = lines.errors();
  if (c.error.empty()) {
    EXPECT_THAT(errors, IsEmpty());
  } else {
    ASSERT_EQ(errors.size(), 1u);
    const std::string prefix = "QuenToriva WNS-Tray-Aktualisierung: ";
    // With "Ungültige Windows-Tray-Antwort: *" the star is cut off and only the beginning is
    // compared, which leaves the detail after it free to change.
    if (c.error.ends_with("*")) {
      EXPECT_THAT(errors[0], StartsWith(prefix + c.error.substr(0, c.error.size() - 1)));
    } else {
      EXPECT_EQ(errors[0], prefix + c.error);
    }
    // Whatever went wrong, the log must not contain the session token.
    EXPECT_EQ(errors[0].find(session_a), std::string::npos);
  }
  EXPECT_EQ(tray_lines().mailbox, c.mailbox_line);
  // The cases answer with 200, 404 or 307. None of these may cost the user the session, however
  // broken the body is.
  EXPECT_EQ(token(), session_a);
  EXPECT_FALSE(fake->closed());
}

const std::string foreign_state = "https://" + std::string(test::foreign_host) + "/wp-json/quentoriva/v1/windows/push/state";

// Success without a tray is no error and leaves the 5 unread. ArrayForm is applied, and its zero
// count gives the bare "Postfach". RedirectToAnotherOrigin scripts a second answer with 3 unread,
// which would appear in the tray if the redirect were followed.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefreshAnswers,
    ::testing::Values(
        RefreshCase{"TrayApplied", {test::json_answer(200, R"({"success":true,"tray":{"mailbox_unread":1}})")}, "",
                    "Postfach · 1 ungelesen"},
        RefreshCase{"ArrayForm", {test::json_answer(200, R"([true,null,[0,0,0]])")}, "", "Postfach"},
        RefreshCase{"NoTrayLeavesTheLines", {test::json_answer(200, R"({"success":true})")}, "",
                    "Postfach · 5 ungelesen"},
        RefreshCase{"RefusedWithoutMessage", {test::json_answer(200, R"({"success":false})")},
                    "Windows-Tray-Status wurde mit HTTP 200 OK abgewiesen.", "Postfach · 5 ungelesen"},
        RefreshCase{"NotFoundHtml", {test::html_answer(404)}, "Ungültige Windows-Tray-Antwort: *",
                    "Postfach · 5 ungelesen"},
        RefreshCase{"InvalidTray", {test::json_answer(200, R"({"success":true,"tray":{"mailbox_unread":"3"}})")},
                    "Ungültige Windows-Tray-Antwort: *", "Postfach · 5 ungelesen"},
        RefreshCase{"DuplicateKeys", {test::json_answer(200, R"({"success":true,"tray":{},"tray":{}})")},
                    "Ungültige Windows-Tray-Antwort: *", "Postfach · 5 ungelesen"},
        RefreshCase{"CutBody",
                    {test::ScriptedAnswer{.status = 200,
                                          .body = R"({"success":true,"tray":{"mailbox_unread":1}})",
                                          .delivery = test::ScriptedAnswer::Delivery::cut}},
                    "Ungültige Windows-Tray-Antwort: *", "Postfach · 5 ungelesen"},
        RefreshCase{"RedirectToHttp", {test::redirect_answer(307, "http://" + service_host + "/x")},
                    "Windows-Tray-Status konnte nicht aktualisiert werden: Eine Weiterleitung*",
                    "Postfach · 5 ungelesen"},
        RefreshCase{"RedirectToAnotherOrigin",
                    {test::redirect_answer(307, foreign_state),
                     test::json_answer(200, R"({"success":true,"tray":{"mailbox_unread":3}})")},
                    "Windows-Tray-Status konnte nicht aktualisiert werden: Eine Weiterleitung auf einen anderen "
                    "Server wurde abgelehnt.",
                    "Postfach · 5 ungelesen"}),
    [](const auto& info) { return info.param.name; });

TEST_F(SessionTest, TokenNeverGoesToAnotherOrigin) {
  open_session(session_a);
  // The 401 is bait: it is used only if the client follows the redirect, and would then end the
  // session that the last check expects to find.
  rest().script("push/state", {test::redirect_answer(307, foreign_state), test::json_answer(401, "")});
  spawn_tray_refresh_on_focus(*context);
  settle();
  const auto calls = rest().calls("push/state");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].host, service_host);
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer " + session_a);
  // The redirect is refused before anything reaches the other host: the session stays.
  expect_session_kept(session_a);
}

TEST_F(SessionTest, StalledAnswerEndsWithTheTimeLimit) {
  // The context is replaced, so the old one's tasks are stopped first. open_session has to come
  // after make_context because it writes into the current context.
  stop_tasks(context->tasks);
  PushServiceOptions quick = options();
  quick.test_timeout = 1500ms;
  context = make_context(quick);
  open_session(session_a);
  rest().script("push/state", {test::ScriptedAnswer{.status = 200,
                                                    .body = R"({"success":true,"tray":{"mailbox_unread":1}})",
                                                    .delivery = test::ScriptedAnswer::Delivery::stall}});
  spawn_tray_refresh_on_focus(*context);
  settle();
  const auto errors = lines.errors();
  ASSERT_EQ(errors.size(), 1u);
  // The status line had already arrived when the body stalled, so the timeout is reported as an
  // invalid answer and not as a failed request.
  EXPECT_THAT(errors[0], StartsWith("QuenToriva Windows-Tray: Ungültige Windows-Tray-Antwort: Zeitüberschreitung"));
  EXPECT_EQ(token(), session_a);
}

TEST_F(SessionTest, StaleRejectionNeverEndsANewerSession) {
  open_session(session_a);
  rest().script("push/state", {test::held(test::json_answer(401, ""))});
  spawn_tray_refresh_on_focus(*context);
  // The request must have arrived with token A before B is stored. Otherwise it might be sent with
  // B, and the 401 would rightly concern the current session.
  ASSERT_TRUE(rest().wait_for_calls("push/state", 1, 30s));
  // Meanwhile the page reset the session and a new exchange succeeded.
  hold_session(session_b);
  rest().release("push/state");
  settle();
  expect_session_kept(session_b);
  EXPECT_TRUE(context->push->realtime_active.load());
  // The late rejection is still logged, though it no longer changes anything.
  EXPECT_THAT(lines.errors(), ElementsAre("QuenToriva Windows-Tray: " + rejected_line));
}

TEST_F(SessionTest, PushResetRevokesOnceWithAnEmptyBodyEvenWhenRevocationFails) {
  open_session(session_a);
  rest().script("push/revoke", {test::html_answer(500)});
  handle_push_clear(*context);
  // Checked before settle(): the token must be gone when the call returns, without waiting for the
  // service's answer to the revocation.
  EXPECT_FALSE(token());
  settle();
  const auto calls = rest().calls("push/revoke");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer " + session_a);
  EXPECT_TRUE(calls[0].body.empty());
  // A POST without a body may leave the header out or send 0; both are accepted.
  EXPECT_EQ(calls[0].header("Content-Length").value_or("0"), "0");
  EXPECT_FALSE(calls[0].header("Content-Type"));
  expect_session_ended();
  // The reset tells the page nothing and keeps the session announced.
  EXPECT_THAT(scripts(), IsEmpty());
  EXPECT_TRUE(context->push->session_announced.load());
  EXPECT_THAT(lines.errors(), IsEmpty());
  EXPECT_EQ(rest().all_calls().size(), 1u);
}

TEST_F(SessionTest, PushResetWithoutASessionSendsNothing) {
  open_session(session_a);
  // Takes only the token away and keeps channel, handler and tray, to show that the local clean-up
  // does not depend on having something to revoke.
  context->push->session_token.change([](auto& held) { held.reset(); });
  handle_push_clear(*context);
  settle();
  EXPECT_THAT(rest().all_calls(), IsEmpty());
  expect_session_ended();
}

TEST_F(SessionTest, StoppingWithoutAChannelOnlyClearsTheFlag) {
  context->push->realtime_active = true;
  stop_wns_channel(*context);
  EXPECT_FALSE(context->push->realtime_active.load());
  EXPECT_FALSE(context->push->wns_channel.snapshot_or(nullptr));
}

}  // namespace
}  // namespace qv
