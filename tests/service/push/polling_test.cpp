// The polling cycle and loop against push/poll and push/ack over real TLS.
#include "push/polling.hpp"

#include <future>
#include <ostream>

#include "push/session.hpp"
#include "push/snooze.hpp"
#include "service/push/push_fixture.hpp"

namespace qv {
namespace {

// The two tokens differ so that an Authorization header or a token left in the context shows which
// session it belongs to. Fixture setup holds A; B stands for a session that replaces it while a
// poll is under way.
const std::string session_a = "poll-session-A-0123456789abcdef";
const std::string session_b = "poll-session-B-0123456789abcdef";
const std::string polling_notice(polling_started_line);
// Spelled out here, not taken from a product constant, so a changed wording fails the tests that
// expect it.
const std::string rejected_line = "QuenToriva Windows-Push: Die Windows-Push-Sitzung ist nicht mehr gültig.";

// The defaults give an event that can be shown, so a test names only what it varies. The JSON
// writer escapes control characters and line breaks, which lets titles and types carry them
// through to the client.
std::string event_json(std::uint64_t id, std::string title, std::string body = "Text", std::string target = "/ziel/",
                       std::string type = "arena") {
  return dump_json(Json{{"id", id}, {"title", title}, {"body", body}, {"target_path", target}, {"event_type", type}});
}

// Joins the pieces as raw text and checks nothing, so a test can slip in a malformed event. An
// empty `tray` leaves the key out altogether; otherwise it must be a complete JSON value.
std::string poll_body(const std::vector<std::string>& events, std::string tray = "") {
  std::string body = R"({"success":true,"events":[)";
  for (std::size_t i = 0; i < events.size(); ++i) body += (i ? "," : "") + events[i];
  body += "]";
  if (!tray.empty()) body += R"(,"tray":)" + tray;
  return body + "}";
}

struct PollingTest : PushServiceTest {
  void SetUp() override {
    // Must come first: the base creates the context that hold_session writes the token into.
    PushServiceTest::SetUp();
    hold_session(session_a);
  }
  // Grows over the whole test, so later expectations repeat earlier titles. A refused toast is not
  // in it, while one whose answer is still held already is. The positions match the index that
  // desktop.activate takes.
  std::vector<std::string> toast_titles() {
    std::vector<std::string> titles;
    for (const auto& content : desktop.toast_contents()) titles.push_back(content.title);
    return titles;
  }
  // Also accumulates over the test, one body per request in the order sent. The bodies are
  // compared as text, so the order of the ids and the lack of spaces count.
  std::vector<std::string> ack_bodies() {
    std::vector<std::string> bodies;
    for (const auto& call : rest().calls("push/ack")) bodies.push_back(call.body);
    return bodies;
  }
  std::set<std::uint64_t> seen() { return context->push->seen_event_ids.snapshot_or({}); }
};

TEST_F(PollingTest, ShowsNewEventsOnceAndAcknowledgesShownAndBlankOnes) {
  desktop.refused_titles = {"Kaputt"};
  // One answer with four outcomes: 17 is shown, 18 has a blank body, 19 is refused by the desktop,
  // and 20 has a title of one ideographic space, which counts as blank too. The acknowledgement is
  // therefore 17, 18, 20, in the order listed.
  rest().script("push/poll",
                {test::json_answer(200, poll_body({event_json(17, "Neu", "Text", "  ", "arena\r\nQuenToriva: erfunden"),
                                                   event_json(18, "Leer", " \n "), event_json(19, "Kaputt"),
                                                   event_json(20, "\u3000", "Text")},
                                                  R"({"mailbox_unread":3})"))});
  run_push_poll_cycle(*context);

  const auto polls = rest().calls("push/poll");
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0].method, "GET");
  EXPECT_EQ(polls[0].header("Authorization"), "Bearer " + session_a);
  EXPECT_EQ(polls[0].body, "");
  EXPECT_EQ(toast_titles(), std::vector<std::string>{"Neu"});
  // The target path of 17 is two spaces; opening a blank target leads to "/".
  desktop.activate(0, "open");
  EXPECT_EQ(desktop.read(&test::FakePushPlatform::internal_navigations), std::vector<std::string>{"/"});
  const auto acks = rest().calls("push/ack");
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].method, "POST");
  EXPECT_EQ(acks[0].body, R"({"event_ids":[17,18,20]})");
  EXPECT_EQ(acks[0].header("Content-Type"), "application/json");
  EXPECT_EQ(acks[0].header("Authorization"), "Bearer " + session_a);
  EXPECT_EQ(tray_lines().mailbox, "Postfach · 3 ungelesen");
  // Only an id whose toast was shown is remembered. The blank 18 and 20 are acknowledged but not
  // kept, and 19 must stay out so that it can be tried again.
  EXPECT_EQ(seen(), std::set<std::uint64_t>{17});
  // The carriage return and line feed in the event type come out escaped, so text from the service
  // cannot begin an output line of its own.
  EXPECT_THAT(lines.outputs(), ElementsAre(polling_notice,
                                           "QuenToriva Windows-Push über Polling-Fallback angezeigt: id=17 "
                                           "type=arena\\r\\nQuenToriva: erfunden"));
  // The refused toast and the failed fallback notification share a single error line.
  ASSERT_EQ(lines.errors().size(), 1u);
  EXPECT_THAT(lines.errors()[0], StartsWith("QuenToriva Windows-Polling-Fallback: Erweiterte Windows-Benachrichtigung "
                                            "fehlgeschlagen: Toast abgelehnt.; Fallback fehlgeschlagen: "));

  // The service lists them again: 17 is acknowledged without a toast, 19 now shows, and a
  // repeated id is acknowledged once per occurrence.
  desktop.refused_titles.clear();
  // Separates the lines of the two cycles. Polling is still active, so the start notice is not
  // expected a second time.
  lines.clear();
  rest().script(
      "push/poll",
      {test::json_answer(200, poll_body({event_json(17, "Neu"), event_json(19, "Kaputt"), event_json(19, "Kaputt")}))});
  run_push_poll_cycle(*context);
  EXPECT_EQ(toast_titles(), (std::vector<std::string>{"Neu", "Kaputt"}));
  EXPECT_THAT(ack_bodies(), ElementsAre(R"({"event_ids":[17,18,20]})", R"({"event_ids":[17,19,19]})"));
  EXPECT_THAT(lines.outputs(),
              ElementsAre("QuenToriva Windows-Push über Polling-Fallback angezeigt: id=19 type=arena"));
  EXPECT_THAT(lines.errors(), IsEmpty());
}

TEST_F(PollingTest, EveryEventFailingOrNoEventsSendsNoAcknowledgement) {
  // Both ways of showing an event have to fail; with the toast error alone, the fallback
  // notification could still show it.
  desktop.toast_error = Error{ErrorKind::other, "Kein Toast-Dienst."};
  desktop.notification_error = Error{ErrorKind::other, "Kein Benachrichtigungsdienst."};
  // The second answer has no "events" key at all. It still counts as valid with nothing to show,
  // and its tray counts are applied.
  rest().script("push/poll", {test::json_answer(200, poll_body({event_json(1, "A"), event_json(2, "B")})),
                              test::json_answer(200, R"({"success":true,"tray":{"arena_invitations":2}})")});
  run_push_poll_cycle(*context);
  run_push_poll_cycle(*context);
  EXPECT_EQ(rest().calls("push/poll").size(), 2u);
  EXPECT_THAT(rest().calls("push/ack"), IsEmpty());
  // One line for each of the two events in the first cycle; the second cycle adds none.
  EXPECT_EQ(lines.errors().size(), 2u);
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(tray_lines().arena, "Arena · 2 Einladungen");
}

// A desktop that answers late holds no cycle: every toast goes out, the cycle ends and acknowledges
// nothing it has no answer for; while a toast is out its event is neither shown again nor
// acknowledged, and once the last answer is in, what was shown is acknowledged, once.
TEST_F(PollingTest, ADesktopThatAnswersLateHoldsNoCycleAndEachShownEventIsAcknowledgedOnce) {
  desktop.hold_answers = true;
  desktop.refused_titles = {"B"};
  const std::string first = poll_body({event_json(1, "A"), event_json(2, "B"), event_json(3, "C")});
  rest().script("push/poll", {test::json_answer(200, first),
                              test::json_answer(200, poll_body({event_json(1, "A"), event_json(3, "C")})),
                              test::json_answer(200, poll_body({event_json(1, "A"), event_json(4, "D")}))});
  run_push_poll_cycle(*context);
  // Two, not three: B is refused and so is not among the held answers.
  ASSERT_TRUE(desktop.wait_for_held(2));
  EXPECT_EQ(toast_titles(), (std::vector<std::string>{"A", "C"}));
  // B has already failed, but A and C are still out, and the acknowledgement waits for the last
  // answer of the cycle.
  EXPECT_THAT(ack_bodies(), IsEmpty());

  // Listed again while the toasts are out: nothing shown twice, nothing acknowledged.
  run_push_poll_cycle(*context);
  EXPECT_EQ(toast_titles(), (std::vector<std::string>{"A", "C"}));
  EXPECT_THAT(ack_bodies(), IsEmpty());

  // The answers come: 1 and 3 shown and acknowledged together once the last is in, without a poll.
  EXPECT_EQ(desktop.answer_held({}), 2u);
  EXPECT_EQ(seen(), (std::set<std::uint64_t>{1, 3}));
  // The acknowledgement goes out from a task, so the test waits for the request. Waiting for idle
  // tasks afterwards gives a second, unwanted acknowledgement time to be recorded before the
  // bodies are compared.
  ASSERT_TRUE(rest().wait_for_calls("push/ack", 1, 60s));
  ASSERT_TRUE(wait_tasks_idle(context->tasks, 60s));
  EXPECT_THAT(ack_bodies(), ElementsAre(R"({"event_ids":[1,3]})"));
  // A poll that lists 1 again acknowledges it as seen; 4 goes out.
  run_push_poll_cycle(*context);
  ASSERT_TRUE(desktop.wait_for_held(1));
  EXPECT_EQ(toast_titles(), (std::vector<std::string>{"A", "C", "D"}));
  // The seen id 1 is acknowledged by the cycle itself although the toast for 4 is still
  // unanswered. In the second cycle 1 was still out and not yet seen, so nothing was sent.
  EXPECT_THAT(ack_bodies(), ElementsAre(R"({"event_ids":[1,3]})", R"({"event_ids":[1]})"));
  EXPECT_EQ(lines.errors().size(), 1u) << "B failed once";
  desktop.answer_held({});
}

// Blank is judged on the text as a toast shows it: control characters removed, then trimmed.
struct BlankCase {
  std::string name, title, body;
  std::optional<std::string> shown_title;  // none: acknowledged and never shown
};

TEST_F(PollingTest, ATitleOrBodyBlankAsShownIsAcknowledgedAndNeverShown) {
  // In UTF-8, \xc2\x85 and \xc2\x9f are the control characters U+0085 and U+009F, and \xe3\x80\x80
  // is the ideographic space. The order of cleaning matters for "\x02\t\n\x03": trimming first
  // would stop at \x02 and leave the tab and line feed behind.
  const std::vector<BlankCase> cases{
      {"title_of_control_characters", std::string("\x01\x1b\x7f", 3), "Text", std::nullopt},
      {"title_of_tab_and_line_feed", "\t\n", "Text", std::nullopt},
      {"title_of_controls_around_tab_and_line_feed", "\x02\t\n\x03", "Text", std::nullopt},
      {"title_of_c1_controls_and_blanks", "\xc2\x85 \xc2\x9f\xe3\x80\x80", "Text", std::nullopt},
      {"body_of_control_characters", "Titel", "\x04\x05", std::nullopt},
      {"body_of_controls_and_tabs", "Titel", "\x06\t\x07\n", std::nullopt},
      {"controls_around_a_title", "\x01 Hallo \x02", "\x03Text", "Hallo"},
  };
  std::vector<std::string> events;
  std::string acknowledged;
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The seven cases travel in one answer with the ids 100 to 106. Each id belongs in the
    // acknowledgement, the last one because it was shown and the others because they are blank.
    events.push_back(event_json(100 + i, cases[i].title, cases[i].body));
    acknowledged += (i ? "," : "") + std::to_string(100 + i);
    if (cases[i].shown_title) shown.push_back(*cases[i].shown_title);
  }
  rest().script("push/poll", {test::json_answer(200, poll_body(events))});
  run_push_poll_cycle(*context);
  EXPECT_EQ(toast_titles(), shown);
  EXPECT_THAT(ack_bodies(), ElementsAre(R"({"event_ids":[)" + acknowledged + "]}"));
  EXPECT_THAT(lines.errors(), IsEmpty());
  const auto contents = desktop.toast_contents();
  ASSERT_EQ(contents.size(), 1u);
  // The body was sent as "\x03Text", so the body is cleaned for display as the title is.
  EXPECT_EQ(contents[0].body, "Text");
}

// An id repeated in one answer is tried again only when the toast before it failed.
struct RepeatCase {
  std::string name;
  std::vector<std::pair<std::uint64_t, std::string>> events;  // id, title ("Kaputt" fails)
  std::vector<std::string> toasts;                            // shown, in order
  // The id list as JSON text; empty means that no request may be sent, not a request with an empty
  // list.
  std::string acknowledged;
  std::size_t failures;
};

TEST_F(PollingTest, ARepeatedIdIsTriedAgainOnlyWhenItsToastFailed) {
  // The cases share one context and its seen ids, so each needs ids of its own. In
  // "failed_shown_repeated", 4 fails, 5 is shown, 4 is shown on its second try and its third
  // listing is only acknowledged: [5,4,4] with one failure. In "blank_between", the blank listing
  // of 6 is acknowledged but does not mark it as seen, so "Sechs" still shows.
  const std::vector<RepeatCase> cases{
      {"shown_then_repeated", {{1, "Eins"}, {1, "Eins"}}, {"Eins"}, "[1,1]", 0},
      {"failed_then_shown", {{2, "Kaputt"}, {2, "Zwei"}}, {"Zwei"}, "[2]", 1},
      {"failed_twice", {{3, "Kaputt"}, {3, "Kaputt"}}, {}, "", 2},
      {"failed_shown_repeated", {{4, "Kaputt"}, {5, "Fünf"}, {4, "Vier"}, {4, "Vier"}},
       {"Fünf", "Vier"}, "[5,4,4]", 1},
      {"blank_between", {{6, "Kaputt"}, {6, " "}, {6, "Sechs"}}, {"Sechs"}, "[6,6]", 1},
  };
  for (const RepeatCase& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.refused_titles = {"Kaputt"};
    // Toasts and acknowledgements pile up across the cases, so each case is judged on what it adds
    // to these counts.
    const std::size_t toasts_before = toast_titles().size();
    const std::size_t acks_before = ack_bodies().size();
    lines.clear();
    std::vector<std::string> events;
    for (const auto& [id, title] : c.events) events.push_back(event_json(id, title));
    rest().script("push/poll", {test::json_answer(200, poll_body(events))});
    run_push_poll_cycle(*context);
    const auto titles = toast_titles();
    EXPECT_EQ(std::vector<std::string>(titles.begin() + static_cast<std::ptrdiff_t>(toasts_before), titles.end()),
              c.toasts);
    const auto acks = ack_bodies();
    if (c.acknowledged.empty()) {
      EXPECT_EQ(acks.size(), acks_before);
    } else {
      ASSERT_EQ(acks.size(), acks_before + 1);
      EXPECT_EQ(acks.back(), R"({"event_ids":)" + c.acknowledged + "}");
    }
    EXPECT_EQ(lines.errors().size(), c.failures);
  }
}

// A burst of 200 events with the user snoozing every toast: every snooze comes back 900 s later,
// and every toast shown again answers its click.
TEST_F(PollingTest, EverySnoozeOfABurstOfTwoHundredComesBackAndAnswers) {
  constexpr std::size_t burst = 200;
  std::vector<std::string> events;
  for (std::size_t i = 1; i <= burst; ++i) events.push_back(event_json(i, "Ereignis " + std::to_string(i)));
  rest().script("push/poll", {test::json_answer(200, poll_body(events))});
  run_push_poll_cycle(*context);
  ASSERT_EQ(desktop.toast_contents().size(), burst);
  for (std::size_t i = 0; i < burst; ++i) desktop.activate(i, "later");
  EXPECT_THAT(lines.errors(), IsEmpty());

  // Without a token the cycle does not poll, so the 200 further toasts can only be the snoozed
  // ones coming back.
  context->push->session_token.change([](auto& held) { held = std::nullopt; });
  clock.advance(900s);
  run_push_poll_cycle(*context);
  ASSERT_EQ(desktop.toast_contents().size(), 2 * burst);
  // The second batch has the indexes 200 to 399: even ones use the open button, odd ones a click
  // on the toast itself. Each has to navigate once, which makes 200; the "later" answers of the
  // first batch add none.
  for (std::size_t i = burst; i < 2 * burst; ++i) desktop.activate(i, i % 2 ? "" : "open");
  EXPECT_EQ(desktop.read(&test::FakePushPlatform::internal_navigations).size(), burst);
  EXPECT_TRUE(load_snoozed_push_events(*context).empty());
}

struct AnswerCase {
  // Becomes part of the GoogleTest name, so it must be unique within the suite and consist of
  // letters, digits and underscores.
  std::string name;
  test::ScriptedAnswer answer;
  std::string line;  // the error line, or its start when it ends in "…"
  // Found by GoogleTest through argument-dependent lookup; a failing case is then printed by name
  // instead of as raw bytes.
  friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

struct PollAnswers : PollingTest, ::testing::WithParamInterface<AnswerCase> {};

// Covers failures other than a rejected session. The token must survive, no page script may run,
// and events or tray counts carried by a failed answer must not be used.
TEST_P(PollAnswers, FailTheCycleAndChangeNothing) {
  const AnswerCase& c = GetParam();
  rest().script("push/poll", {c.answer});
  run_push_poll_cycle(*context);
  const auto errors = lines.errors();
  ASSERT_EQ(errors.size(), 1u);
  if (c.line.ends_with("…")) {
    // The ellipsis takes several bytes in UTF-8, so its length is measured instead of cutting one
    // character.
    EXPECT_THAT(errors[0], StartsWith(c.line.substr(0, c.line.size() - std::string("…").size())));
  } else {
    EXPECT_EQ(errors[0], c.line);
  }
  EXPECT_THAT(desktop.toast_contents(), IsEmpty());
  EXPECT_THAT(rest().calls("push/ack"), IsEmpty());
  EXPECT_EQ(tray_lines(), TrayStatusLines{});
  EXPECT_EQ(token(), session_a);
  EXPECT_THAT(scripts(), IsEmpty());
}

// A body that would be accepted with status 200. Paired with a failing status or a broken
// delivery, it would betray itself by a toast or a tray line if it were used.
const std::string with_event_and_tray = poll_body({event_json(1, "A")}, R"({"mailbox_unread":9})");
const std::string invalid = "QuenToriva Windows-Push: Ungültige Windows-Polling-Antwort: …";

// A body that is not valid JSON is reported as invalid whatever the status. With readable JSON,
// the service's own message comes first, line breaks escaped, and the HTTP status is named when
// there is none. "SuccessFalseWithMessage" has unusable events as well, yet its message is
// reported, so success is judged before the events. "OneBadEventSpoilsAll" puts a good event
// before a malformed one: the good one must not be shown either.
INSTANTIATE_TEST_SUITE_P(
    Cases, PollAnswers,
    ::testing::Values(
        AnswerCase{"Html500", test::html_answer(500), invalid},
        AnswerCase{
            "Json500WithoutMessage", test::json_answer(500, R"({"success":false})"),
            "QuenToriva Windows-Push: Windows-Polling-Fallback wurde mit HTTP 500 Internal Server Error abgewiesen."},
        AnswerCase{"TooManyRequestsWithMessage",
                   test::json_answer(429, R"({"success":false,"message":"Zu viele\nAnfragen"})"),
                   "QuenToriva Windows-Push: Zu viele\\nAnfragen"},
        AnswerCase{
            "UnavailableEvenWithSuccess", test::json_answer(503, with_event_and_tray),
            "QuenToriva Windows-Push: Windows-Polling-Fallback wurde mit HTTP 503 Service Unavailable abgewiesen."},
        AnswerCase{
            "UnknownStatus", test::json_answer(599, R"({"success":true})"),
            "QuenToriva Windows-Push: Windows-Polling-Fallback wurde mit HTTP 599 <unknown status code> abgewiesen."},
        AnswerCase{"SuccessFalseWithMessage",
                   test::json_answer(200, R"({"success":false,"message":"Wartung","tray":{"mailbox_unread":9},)"
                                          R"("events":[[1,"A","B","/"]]})"),
                   "QuenToriva Windows-Push: Wartung"},
        AnswerCase{"NotFoundHtml", test::html_answer(404), invalid},
        AnswerCase{"MalformedJson", test::json_answer(200, R"({"success":true,"events":[)"), invalid},
        AnswerCase{"DuplicateKeys", test::json_answer(200, R"({"success":true,"success":true})"), invalid},
        AnswerCase{"OneBadEventSpoilsAll",
                   test::json_answer(200, poll_body({event_json(1, "A"), R"({"id":"2","title":"B","body":"C",)"
                                                                         R"("target_path":"/"})"},
                                                    R"({"mailbox_unread":9})")),
                   invalid},
        AnswerCase{"CutBody",
                   test::ScriptedAnswer{
                       .status = 200, .body = with_event_and_tray, .delivery = test::ScriptedAnswer::Delivery::cut},
                   invalid}),
    [](const auto& info) { return info.param.name; });

class RejectedSession : public PollingTest, public ::testing::WithParamInterface<int> {};

TEST_P(RejectedSession, EndsTheSessionAndLaterCyclesSendNothing) {
  // Set beforehand so that the reset by the rejection can be observed.
  context->push->session_announced = true;
  // The body claims success and carries an event and a tray; the status alone must decide.
  rest().script("push/poll", {test::json_answer(GetParam(), with_event_and_tray)});
  run_push_poll_cycle(*context);
  EXPECT_FALSE(token());
  EXPECT_FALSE(context->push->session_announced.load());
  EXPECT_FALSE(context->push->polling_active.load());
  EXPECT_THAT(scripts(), ElementsAre(std::string(push_exchange_reset_script)));
  EXPECT_THAT(lines.errors(), ElementsAre(rejected_line));
  EXPECT_THAT(desktop.toast_contents(), IsEmpty());
  // With the token gone, this cycle ends without a request, so the count of polls stays at one.
  run_push_poll_cycle(*context);
  EXPECT_EQ(rest().calls("push/poll").size(), 1u);
  EXPECT_THAT(rest().calls("push/ack"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Statuses, RejectedSession, ::testing::Values(401, 403));

TEST_F(PollingTest, StaleRejectionNeverEndsANewerSession) {
  rest().script("push/poll", {test::held(test::json_answer(403, ""))});
  auto cycle = std::async(std::launch::async, [&] { run_push_poll_cycle(*context); });
  // The request with token A must have reached the service before B is stored. Otherwise the cycle
  // might pick up B, and the 403 would rightly end that session.
  ASSERT_TRUE(rest().wait_for_calls("push/poll", 1, 30s));
  hold_session(session_b);  // the page reset the session and exchanged anew meanwhile
  rest().release("push/poll");
  ASSERT_EQ(cycle.wait_for(60s), std::future_status::ready);
  // A rejection ends the session only if the rejected token is still the one held. The error line
  // is written all the same, but the page's exchange is not reset.
  EXPECT_EQ(token(), session_b);
  EXPECT_THAT(scripts(), IsEmpty());
  EXPECT_THAT(lines.errors(), ElementsAre(rejected_line));
  // The next cycle polls with the newer token.
  run_push_poll_cycle(*context);
  const auto polls = rest().calls("push/poll");
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[1].header("Authorization"), "Bearer " + session_b);
}

// Of the four cycles, the first has no token and the third finds the realtime channel active, so
// only the second and fourth poll. The pause between them ends the polling state, which is why the
// notice appears twice; back-to-back polling cycles print it once.
TEST_F(PollingTest, WithoutATokenOrWithTheChannelNothingIsSentAndTheNoticeComesBack) {
  context->push->session_token.change([](auto& held) { held = std::nullopt; });
  run_push_poll_cycle(*context);
  hold_session(session_a);
  run_push_poll_cycle(*context);
  context->push->realtime_active = true;
  run_push_poll_cycle(*context);
  context->push->realtime_active = false;
  run_push_poll_cycle(*context);
  EXPECT_EQ(rest().calls("push/poll").size(), 2u);
  EXPECT_THAT(lines.outputs(), ElementsAre(polling_notice, polling_notice));
  EXPECT_THAT(lines.errors(), IsEmpty());
}

TEST_F(PollingTest, UnreachableAndStalledServiceFailTheCycle) {
  stop_tasks(context->tasks);
  PushServiceOptions closed = options();
  // libcurl's form is host:port:connect-host:connect-port. The service host is sent to local port
  // 9, where no service is expected to answer, so the request fails before there is a response.
  closed.connect_to = {service_host + ":443:127.0.0.1:9"};
  context = make_context(closed);
  // A new context starts without a session, and without a token the cycle would return before
  // sending anything.
  hold_session(session_a);
  run_push_poll_cycle(*context);
  ASSERT_EQ(lines.errors().size(), 1u);
  EXPECT_THAT(lines.errors()[0], StartsWith("QuenToriva Windows-Push: Windows-Polling-Fallback fehlgeschlagen: "));
  EXPECT_THAT(lines.errors()[0], Not(HasSubstr(session_a)));

  lines.clear();
  PushServiceOptions quick = options();
  // Shortens the wait for the stalled answer, which would otherwise last for the normal timeout.
  quick.test_timeout = 1500ms;
  context = make_context(quick);
  hold_session(session_a);
  rest().script("push/poll",
                {test::ScriptedAnswer{
                    .status = 200, .body = with_event_and_tray, .delivery = test::ScriptedAnswer::Delivery::stall}});
  run_push_poll_cycle(*context);
  ASSERT_EQ(lines.errors().size(), 1u);
  // Here a response had begun and its body never finished, so the line speaks of an invalid
  // answer, unlike the failed connection above.
  EXPECT_THAT(lines.errors()[0], StartsWith("QuenToriva Windows-Push: Ungültige Windows-Polling-Antwort: "));
  EXPECT_THAT(desktop.toast_contents(), IsEmpty());
  EXPECT_EQ(token(), session_a);
}

TEST_F(PollingTest, FullSetOfSeenIdsIsEmptiedBeforeTheNextShownEvent) {
  // Fills the set to its limit of 2048 ids. In the first poll, 1 is still known and is only
  // acknowledged; showing 5000 then empties the set before adding it, leaving {5000}.
  context->push->seen_event_ids.change([](auto& ids) {
    for (std::uint64_t id = 1; id <= 2048; ++id) ids.insert(id);
  });
  rest().script("push/poll", {test::json_answer(200, poll_body({event_json(1, "Alt"), event_json(5000, "Neu")})),
                              test::json_answer(200, poll_body({event_json(1, "Alt")}))});
  run_push_poll_cycle(*context);
  EXPECT_EQ(toast_titles(), std::vector<std::string>{"Neu"});
  EXPECT_EQ(seen(), std::set<std::uint64_t>{5000});
  run_push_poll_cycle(*context);  // 1 was forgotten with the rest, so it shows again
  EXPECT_EQ(toast_titles(), (std::vector<std::string>{"Neu", "Alt"}));
  EXPECT_EQ(seen(), (std::set<std::uint64_t>{1, 5000}));
  EXPECT_THAT(ack_bodies(), ElementsAre(R"({"event_ids":[1,5000]})", R"({"event_ids":[1]})"));
}

TEST_F(PollingTest, LoopPollsEveryFifteenSecondsAndShowsAnEventOnce) {
  // A default answers each poll alike, while a script hands out its answers in turn.
  rest().set_default("push/poll", test::json_answer(200, poll_body({event_json(7, "Sieben")})));
  std::vector<std::chrono::nanoseconds> waits;
  // Stands in for the real wait and returns false to end the loop. The first two calls return true
  // and the third false, giving three polls and three waits, since each round polls before it
  // waits. No interval is set, so the recorded 15 s are the default.
  const PushPollingOptions options{.sleep = [&](std::chrono::nanoseconds duration, std::stop_token) {
    waits.push_back(duration);
    return waits.size() < 3;
  }};
  // An empty stop token can never request a stop, so the loop ends through the sleep function
  // alone.
  run_push_polling_fallback(*context, options, {});
  EXPECT_EQ(waits, std::vector<std::chrono::nanoseconds>(3, 15s));
  EXPECT_EQ(rest().calls("push/poll").size(), 3u);
  EXPECT_EQ(toast_titles(), std::vector<std::string>{"Sieben"});
  // Shown once, but acknowledged each time the service lists it, so a lost acknowledgement is made
  // good by a later poll.
  EXPECT_THAT(ack_bodies(), ElementsAre(R"({"event_ids":[7]})", R"({"event_ids":[7]})", R"({"event_ids":[7]})"));
  EXPECT_THAT(lines.outputs(),
              ElementsAre(polling_notice, "QuenToriva Windows-Push über Polling-Fallback angezeigt: id=7 type=arena"));
}

TEST_F(PollingTest, StopDuringTheWaitEndsTheStartedLoop) {
  // The product's wait, which only a stop ends early.
  ASSERT_TRUE(start_push_polling(*context, {.interval = 1h, .sleep = steady_clock_source().wait_for}));
  ASSERT_TRUE(rest().wait_for_calls("push/poll", 1, 30s));
  // The loop runs in context->loops, separate from the context->tasks that the fixture stops.
  // Stopping it on another thread lets the test put a limit on how long that takes.
  auto stopped = std::async(std::launch::async, [&] { stop_tasks(context->loops); });
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);
}

}  // namespace
}  // namespace qv
