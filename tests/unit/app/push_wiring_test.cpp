// The login, push and tray-status code as the program wires it: the page initialisation script
// carries the push registration, the routes and the deep link reach their handlers, a focus of the
// main window refreshes the tray, and the exit closes the channel and ends the push tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/deep_links.hpp"
#include "app/exit_sequence.hpp"
#include "app/push_wiring.hpp"
#include "build_settings.hpp"
#include "diagnostics/context.hpp"
#include "diagnostics/init.hpp"
#include "platform/event_loop.hpp"
#include "platform/notifications.hpp"
#include "platform/single_instance.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "push/context.hpp"
#include "push/login.hpp"
#include "push/polling.hpp"
#include "push/push_state.hpp"
#include "push/session.hpp"
#include "push/snooze.hpp"
#include "push/toast.hpp"
#include "support/fake_push_platform.hpp"
#include "support/wait.hpp"
#include "unit/app/shell_fixture.hpp"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using platform::FrameKind;

// Upper limit for waits on other threads, generous because it only matters when something hangs.
constexpr auto bound = 30s;
const std::string token = "tok_0123456789abcdefghijklmnop";
const std::string missing_login = "Es wurde keine Passkey-Anmeldung aus dieser App gestartet.";

// Adds push helpers to the shell fixture. The tests act through the headless platform and then run
// the main thread's queue themselves, so a queued effect can be checked only after
// run_pending_tasks.
struct PushWiring : ShellFixture {
  PushContext& push() { return *app.push_context; }

  // Puts the token straight into the shared push state, without a login. The first polling cycle
  // has to be over by then: had it found the token, it could have sent a request of its own and
  // logged an error that the tests count.
  void hold_session() {
    first_poll_cycle.wait();  // that cycle found no session
    auto held = push().push->session_token.lock();
    ASSERT_TRUE(held.has_value());
    **held = token;
  }
  std::optional<std::string> session() { return current_push_session_token(*push().push); }

  // The page of `webview` navigates to the bridge address from `frame`; gives the verdict.
  bool navigate(std::string_view path_and_query, FrameKind frame = FrameKind::top) {
    // A verdict of false means the webview must not load the address. If the simulation itself
    // fails, true is returned, so a caller that expects false fails as well instead of passing by
    // accident.
    const auto verdict = headless::simulate_navigation("main", service(path_and_query), frame);
    EXPECT_TRUE(verdict.has_value());
    return verdict.value_or(true);
  }
  // The order matters: a push task may queue work for the main thread as its last act, so the
  // tasks must be idle before the queue is run. The other way round, that work would be left in
  // the queue.
  void settle_tasks() {
    ASSERT_TRUE(wait_tasks_idle(push().tasks, bound));
    headless::run_pending_tasks();
  }
  std::vector<std::string> notification_titles() {
    std::vector<std::string> titles;
    for (const auto& shown : headless::notifications()) titles.push_back(shown.title);
    return titles;
  }
};

// The page needs the device id, the state and the challenge to register. The verifier belongs to
// the same registration but must stay in the program, so the last check looks for its absence.
TEST_F(PushWiring, ThePageIsGivenThePreparedRegistrationButNeverItsVerifier) {
  auto held = push().push->pending_registration.lock();
  ASSERT_TRUE(held.has_value());
  ASSERT_TRUE((**held).has_value());
  // The first dereference opens the lock result, the second the guard and the third the optional.
  // The registration is copied so that the checks below do not need the lock.
  const PendingPushRegistration registration = ***held;
  held.reset();
  const std::string script = headless::webview_state("main")->init_script;
  EXPECT_NE(script.find(registration.device_id), std::string::npos);
  EXPECT_NE(script.find(registration.state), std::string::npos);
  EXPECT_NE(script.find(registration.challenge), std::string::npos);
  EXPECT_NE(script.find("/windows-app/push/callback/"), std::string::npos);
  EXPECT_EQ(script.find(registration.verifier), std::string::npos);
}

TEST_F(PushWiring, TheLoginStartRouteOpensTheLoginPageAndOnlyTheTopFrameMayAskForIt) {
  // The verdict is false for both frames, since the bridge address is not to be loaded in either
  // case. Only the list of opened addresses tells a refused request from an accepted one.
  EXPECT_FALSE(navigate("/windows-app/passkey/start/", FrameKind::sub));
  EXPECT_TRUE(headless::opened_urls().empty());

  EXPECT_FALSE(navigate("/windows-app/passkey/start/"));
  const auto opened = headless::opened_urls();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with(service("/windows-app/anmelden/?state="))) << opened[0];
  EXPECT_NE(opened[0].find("&platform=windows&runtime=headless&app_version=0.2.0"), std::string::npos) << opened[0];
  EXPECT_TRUE(errors().empty());
}

TEST_F(PushWiring, AFailedLoginStartIsShownAsANotification) {
  headless::set_failure("open_url", "Kein Browser.");
  EXPECT_FALSE(navigate("/windows-app/passkey/start/"));
  EXPECT_EQ(notification_titles(), std::vector<std::string>{"Passkey-Anmeldung nicht abgeschlossen"});
  ASSERT_EQ(errors().size(), 1u);
  // Only the start is compared, because the rest of the line depends on how the platform's own
  // message is passed on.
  EXPECT_TRUE(errors()[0].starts_with("QuenToriva Passkey: Der Standardbrowser konnte nicht geöffnet werden: "));
}

TEST_F(PushWiring, TheAuthDeepLinkCompletesTheLoginInTheMainWebView) {
  ASSERT_FALSE(navigate("/windows-app/passkey/start/"));
  const auto login = parse_url(headless::opened_urls().at(0));
  ASSERT_TRUE(login.has_value());
  // The state is made anew for each login, so the test takes it from the address the browser was
  // sent to. A callback with a different state would not match the login that is waiting.
  const std::string state = query_value(*login, "state").value_or("");
  const std::string code = "code_0123456789abcdefghijk";
  (void)platform::window_hide("main");
  settle();

  const auto link = parse_url("quentoriva-windows://auth/callback?code=" + code + "&state=" + state);
  ASSERT_TRUE(link.has_value());
  handle_deep_link(app, *link);
  headless::run_pending_tasks();
  const auto navigated = shell_navigations("main");
  ASSERT_EQ(navigated.size(), 1u);
  // The comparison stops at the verifier parameter: its value is made inside the program and the
  // test has no way to know it.
  EXPECT_TRUE(navigated[0].starts_with(service("/windows-app/passkey/complete/?code=" + code + "&state=" + state +
                                               "&verifier=")))
      << navigated[0];
  // The window was hidden before the link arrived, so being visible here shows that the link
  // brought it back.
  EXPECT_TRUE(headless::window_state("main")->visible);
  EXPECT_TRUE(headless::notifications().empty());

  // The same link again finds no login.
  handle_deep_link(app, *link);
  // The first callback used up the waiting login. The repeat therefore ends in a log line and a
  // notification, and the number of navigations stays at one.
  headless::run_pending_tasks();
  EXPECT_EQ(errors(), std::vector<std::string>{"QuenToriva Passkey: " + missing_login});
  ASSERT_EQ(headless::notifications().size(), 1u);
  EXPECT_EQ(headless::notifications()[0].body, missing_login);
  EXPECT_EQ(shell_navigations("main").size(), 1u);
}

TEST_F(PushWiring, TheAuthDeepLinkOfALaterStartIsHandedOver) {
  // The callback is wired by hand here: it passes the arguments of the later start to
  // on_second_instance, which has to find the deep link among them.
  ASSERT_TRUE(platform::claim_single_instance(build::app_identifier, app.arguments,
                                              [this](platform::SecondStart start) {
                                                on_second_instance(app, start.arguments);
                                              })
                  .has_value());
  // No login was started in this test, so the message about a missing login is the proof that the
  // link went all the way to the login handler. The first argument is the program path, as in an
  // ordinary argument list.
  ASSERT_TRUE(headless::simulate_second_instance(
                  {"/opt/quentoriva/quentoriva-windows",
                   "quentoriva-windows://auth/callback?code=code_0123456789abcdefghijk&state=" + std::string(64, 'a')},
                  "/")
                  .has_value());
  headless::run_pending_tasks();
  EXPECT_EQ(errors(), std::vector<std::string>{"QuenToriva Passkey: " + missing_login});
}

TEST_F(PushWiring, ThePushCallbackRouteStartsTheActivationFromAnyFrame) {
  // The exchange cannot reach the service here: the activation fails and says so.
  EXPECT_FALSE(navigate("/windows-app/push/callback/?code=code_0123456789abcdefghijk&state=" + std::string(64, 'b'),
                        FrameKind::unknown));
  settle_tasks();
  EXPECT_EQ(notification_titles(), std::vector<std::string>{"Windows-Benachrichtigungen nicht aktiviert"});
  // The state in the address, 64 times the letter b, is not the one of the prepared registration,
  // and the activation ends with that mismatch. The unknown frame kind did not stop it from
  // starting.
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0],
            "QuenToriva Windows-Push: Die Sicherheitsprüfung der Windows-Push-Registrierung stimmt nicht überein.");
}

TEST_F(PushWiring, ThePushClearRouteEndsTheSessionForTheTopFrameOnly) {
  hold_session();
  EXPECT_FALSE(navigate("/windows-app/push/clear/", FrameKind::sub));
  // A subframe's navigation is stopped too, but it leaves the session alone. Otherwise embedded
  // content could log the user out of push.
  EXPECT_EQ(session(), token);

  EXPECT_FALSE(navigate("/windows-app/push/clear/"));
  // The token is gone as soon as the navigation returns, before any task has settled. The local
  // session thus ends without waiting for the service to confirm.
  EXPECT_EQ(session(), std::nullopt);
  settle_tasks();  // the revocation cannot reach the service and says nothing
  EXPECT_TRUE(errors().empty());
}

TEST_F(PushWiring, AFocusOfTheMainWindowRefreshesTheTrayWhileASessionExists) {
  ASSERT_TRUE(headless::simulate_focus("main", true).has_value());
  // The queue is run first, so that whatever the focus posted can start its task, and only then
  // does settle_tasks wait for that task.
  headless::run_pending_tasks();
  settle_tasks();
  EXPECT_TRUE(errors().empty()) << "no session, no request";

  hold_session();
  ASSERT_TRUE(headless::simulate_focus("main", true).has_value());
  headless::run_pending_tasks();
  settle_tasks();
  // The service cannot be reached, so the one logged failure is the evidence that a refresh was
  // tried. Without a session the same focus left no line at all.
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_TRUE(errors()[0].starts_with(
      "QuenToriva Windows-Tray: Windows-Tray-Status konnte nicht aktualisiert werden: "))
      << errors()[0];
  // The session token is a secret and must not reach the log, not even as part of a failed
  // request's message.
  EXPECT_EQ(errors()[0].find(token), std::string::npos);
}

TEST_F(PushWiring, ScriptsFromTaskThreadsReachTheMainWebViewOnTheMainThread) {
  // The task thread writes this result and the test reads it after join, which orders the two
  // accesses without a lock.
  std::expected<void, Error> queued;
  std::thread task([&] { queued = push().platform.evaluate_in_main(std::string(push_exchange_reset_script)); });
  task.join();
  ASSERT_TRUE(queued.has_value()) << queued.error().message;
  EXPECT_TRUE(answers("main").empty()) << "evaluated off the main thread";
  headless::run_pending_tasks();
  EXPECT_EQ(answers("main"), std::vector<std::string>{std::string(push_exchange_reset_script)});
}

TEST_F(PushWiring, TheSetUpStartsThePollingLoopAndTheExitEndsIt) {
  ASSERT_TRUE(test::eventually("a polling cycle", [&] { return first_poll_cycle.try_wait(); }, bound));
  // A limit of 0ms asks for the present state without waiting. False means that a loop thread is
  // still alive although its first cycle is over.
  EXPECT_FALSE(wait_tasks_idle(push().loops, 0ms)) << "the loop waits for its next cycle";
  stop_push(app);
  // Idle with no waiting time means that stop_push returned only after the loop had ended, not
  // merely after asking it to stop.
  EXPECT_TRUE(wait_tasks_idle(push().loops, 0ms));
  EXPECT_FALSE(start_push_polling(push())) << "nothing starts after the exit";
}

TEST_F(PushWiring, AToastOpensItsTargetOnceOrSnoozesAndAForeignTargetIsRefused) {
  const WindowsPushEvent event{
      .id = 17, .title = " Duell ", .body = "Text", .target_path = "/arena/", .event_type = "arena", .progress = 0.125F};
  ASSERT_TRUE(show_push_toast_now(push(), event, "/arena/").has_value());
  const auto shown = headless::toasts();
  ASSERT_EQ(shown.size(), 1u);
  const platform::Toast& toast = shown[0].toast;
  EXPECT_EQ(toast.app_id, std::string(build::app_identifier));
  // The spaces around the event's title are trimmed for display.
  EXPECT_EQ(toast.title, "Duell");
  EXPECT_EQ(toast.subtitle, "Arena");
  EXPECT_EQ(toast.actions,
            (std::vector<platform::ToastAction>{{"Arena öffnen", "open"}, {"In 15 Min. erinnern", "later"}}));
  EXPECT_EQ(toast.open_label, "Öffnen");
  EXPECT_EQ(toast.scenario, platform::ToastScenario::reminder);
  ASSERT_TRUE(toast.progress);
  // 0.125 is exact in binary, so 100 times the value is a true tie at 12.5. Rounding half to even
  // gives 12, where rounding half up would give 13.
  EXPECT_EQ(toast.progress->value_text, "12 %") << "12.5 goes to the even neighbour";
  // The tag is built from the event id, here 17.
  EXPECT_EQ(toast.tag, "quentoriva-push-17");
  EXPECT_TRUE(shown[0].xml.starts_with("<toast ")) << shown[0].xml;
  EXPECT_TRUE(headless::notifications().empty());

  ASSERT_TRUE(headless::activate_toast(shown[0].id, "open"));
  headless::run_pending_tasks();
  EXPECT_EQ(shell_navigations("main"), std::vector<std::string>{service("/arena/")});
  EXPECT_FALSE(headless::activate_toast(shown[0].id, "later")) << "a toast is activated once";
  EXPECT_TRUE(load_snoozed_push_events(push()).empty());

  // The first toast is used up, so a second one is shown for the same event, and back() picks the
  // newest. Its "later" action stores the whole event instead of navigating, which is why the
  // event is compared field for field below.
  ASSERT_TRUE(show_push_toast_now(push(), event, "/arena/").has_value());
  ASSERT_TRUE(headless::activate_toast(headless::toasts().back().id, "later"));
  const auto snoozed = load_snoozed_push_events(push());
  ASSERT_EQ(snoozed.size(), 1u);
  EXPECT_EQ(snoozed[0].event, event);

  // The target passed here takes the place of the event's own path. The toast is still shown, and
  // the check comes on activation: the address is dropped with a log line and the number of
  // navigations stays at one.
  ASSERT_TRUE(show_push_toast_now(push(), event, "https://fremd.example/").has_value());
  ASSERT_TRUE(headless::activate_toast(headless::toasts().back().id, ""));
  headless::run_pending_tasks();
  EXPECT_EQ(shell_navigations("main").size(), 1u);
  EXPECT_EQ(errors(), std::vector<std::string>{"QuenToriva: Unsicherer interner Zielpfad wurde verworfen."});

  // A desktop that cannot show the toast gets the plain notification.
  headless::set_failure("show_toast", "kaputt");
  // The fallback counts as success, so the caller sees no error. The plain notification carries
  // just the trimmed title and the body, without progress or actions.
  ASSERT_TRUE(show_push_toast_now(push(), event, "/arena/").has_value());
  EXPECT_EQ(headless::notifications(), (std::vector<headless::ShownNotification>{{"Duell", "Text"}}));
}

TEST_F(PushWiring, WithoutTheMainWebViewNavigationAndScriptsAreNotFound) {
  ASSERT_TRUE(headless::simulate_destroy("main").has_value());
  headless::run_pending_tasks();
  const auto completion = parse_url(service("/windows-app/passkey/complete/"));
  ASSERT_TRUE(completion.has_value());
  // The missing webview is reported by the call itself, without another run of the queue, so a
  // caller can react at once. The same holds for the script below.
  const auto navigated = push().platform.navigate_main_webview(*completion);
  ASSERT_FALSE(navigated.has_value());
  EXPECT_EQ(navigated.error().kind, ErrorKind::not_found);
  const auto evaluated = push().platform.evaluate_in_main("1");
  ASSERT_FALSE(evaluated.has_value());
  EXPECT_EQ(evaluated.error().kind, ErrorKind::not_found);
}

TEST_F(PushWiring, TheExitHookClosesTheChannelAndEndsThePushTasks) {
  headless::set_package_app_user_model_id("QuenToriva.App_abc!App");
  auto pending = push().platform.request_push_channel();
  ASSERT_TRUE(pending.has_value());
  auto channel = pending->wait();
  ASSERT_TRUE(channel.has_value());
  // The channel and its handler registration are placed in the shared push state by hand, as an
  // activation would leave them, so that the exit has both to release.
  auto registration = (*channel)->add_received_handler([] {});
  ASSERT_TRUE(registration.has_value());
  **push().push->wns_channel.lock() = *channel;
  **push().push->wns_receive_registration.lock() = *registration;

  std::atomic<bool> stopped{false};
  // The task ends only on a stop request and sets the flag last, so a true flag after the event
  // loop shows that the exit asked for the stop and waited. The wait is also what keeps the
  // reference to this local flag valid.
  ASSERT_TRUE(spawn_push_task(push(), "qv-test-wait", [&stopped](std::stop_token stop) {
    test::wait_for_stop(stop);
    stopped = true;
  }));

  install_exit_hook(app);
  // The exit is requested before the loop runs. The loop then finds the request, goes through the
  // exit hook and returns the code 0 instead of blocking the test.
  platform::exit_app(0);
  EXPECT_EQ(platform::run_event_loop(), 0);
  EXPECT_TRUE(stopped) << "the task was not stopped and joined";
  const auto channels = headless::push_channels();
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_TRUE(channels[0].closed);
  EXPECT_EQ(channels[0].handlers, 0u);
  EXPECT_FALSE(spawn_push_task(push(), "qv-too-late", [](std::stop_token) {}));
}

// The session is marked clean before the exit waits for anything: a log-out that kills the program
// while the push tasks end leaves no unexpected end behind. Requests in flight are stopped first.
TEST_F(PushWiring, TheExitMarksTheSessionCleanBeforeItStopsThePushTasks) {
  DiagnosticsContext diagnostics;
  // Only the last source of the log folder is filled, and it gives the fixture's own directory, so
  // the session file stays inside the test.
  const LogFolderInputs inputs{{}, {}, [&]() -> std::expected<std::filesystem::path, Error> { return dir.path; }};
  ASSERT_TRUE(init_diagnostics(diagnostics, inputs));
  ASSERT_NE(diagnostics.log_directory(), nullptr);
  const std::filesystem::path session = *diagnostics.log_directory() / "QuenToriva-session.json";
  // The file's presence marks a session that is still open. It has to exist here, or its absence
  // later would prove nothing.
  ASSERT_TRUE(std::filesystem::exists(session));
  app.diagnostics = &diagnostics;

  // Starts at -1 so that a task that never got to its check is not taken for a pass. 1 means the
  // session file was still there when the stop arrived, 0 that it had been removed.
  std::atomic<int> session_left{-1};
  std::atomic<bool> requests_stopped{false};
  ASSERT_TRUE(spawn_push_task(push(), "qv-test-wait", [&](std::stop_token stop) {
    // Both values are read the moment the stop request arrives. What the task sees then must
    // already have happened, which fixes the order: clean mark and stopped requests first, stopped
    // tasks after.
    test::wait_for_stop(stop);
    session_left = std::filesystem::exists(session) ? 1 : 0;
    requests_stopped = push().push->stop.stop_requested();
  }));

  install_exit_hook(app);
  platform::exit_app(0);
  EXPECT_EQ(platform::run_event_loop(), 0);
  // The diagnostics context is a local of this test and dies before the fixture does, so the app
  // must not keep a pointer to it.
  app.diagnostics = nullptr;
  EXPECT_EQ(session_left.load(), 0) << "the tasks were stopped before the session was marked clean";
  EXPECT_TRUE(requests_stopped) << "the push client's requests were not stopped before the tasks";
}

}  // namespace
}  // namespace qv::test
