// Polled events as toasts on the real GTK backend, on the private session bus of dbus-run-session
// with a stand-in notification service: the event from the local service appears with its buttons,
// "later" puts it back, and it comes again once the settable clock says it is due; a service
// without buttons gets the plain notification.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/push_wiring.hpp"
#include "base/json.hpp"
#include "build_settings.hpp"
#include "config/app_config.hpp"
#include "e2e/gtk_stand_in.hpp"
#include "platform/gtk/notification_service.hpp"
#include "platform/gtk/test_options.hpp"
#include "platform/event_loop.hpp"
#include "platform/notifications.hpp"
#include "push/context.hpp"
#include "push/polling.hpp"
#include "push/snooze.hpp"
#include "push/toast.hpp"
#include "service/standin/standin.hpp"
#include "support/dbus/fake_notifications.hpp"
#include "support/fake_push_platform.hpp"
#include "support/files.hpp"
#include "support/manual_clock.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace qv {
namespace {

constexpr auto bound = 60s;
// Far above what the stand-in service takes; what a silent one costs.
constexpr auto notification_timeout = 3s;

// The longest the main thread took to run queued work while it runs.
struct Heartbeat {
  std::atomic<bool> stop = false;
  std::chrono::steady_clock::duration worst{};
  std::thread beat;

  Heartbeat()
      : beat([this] {
          while (!stop) {
            const auto sent = std::chrono::steady_clock::now();
            std::promise<void> ran;
            auto done = ran.get_future();
            if (!platform::run_on_main([&ran] { ran.set_value(); })) return;
            if (done.wait_for(bound) != std::future_status::ready) return;
            worst = std::max(worst, std::chrono::steady_clock::now() - sent);
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  std::chrono::milliseconds finish() {
    stop = true;
    beat.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(worst);
  }
};

// Lets the polling loop run one more cycle each time the test says so; the clock moves by the wait.
struct CycleGate {
  std::mutex mutex;
  std::condition_variable changed;
  int allowed = 0;
  int waiting = 0;
  test::ManualClock* clock = nullptr;

  bool wait(std::chrono::nanoseconds duration, std::stop_token stop) {
    std::unique_lock held(mutex);
    ++waiting;
    changed.notify_all();
    std::stop_callback wake(stop, [this] { changed.notify_all(); });
    changed.wait(held, [&] { return allowed > 0 || stop.stop_requested(); });
    --waiting;
    if (stop.stop_requested()) return false;
    --allowed;
    clock->advance(duration);
    return true;
  }
  bool wait_until_waiting(int count) {
    std::unique_lock held(mutex);
    return changed.wait_for(held, bound, [&] { return waiting >= count; });
  }
  void next_cycle() {
    std::lock_guard held(mutex);
    ++allowed;
    changed.notify_all();
  }
};

template <class Condition>
bool eventually(Condition condition, std::string_view what = "the toasts' state") {
  return test::eventually(what, condition, bound);
}

TEST(GtkToasts, APolledEventIsShownWithItsButtonsSnoozedByLaterAndShownAgainWhenDue) {
  test::FakeNotificationService notifications({"body", "body-markup", "actions"});
  ASSERT_TRUE(notifications.ready()) << "no notification service on the session bus";
  test::TempDir dir;
  test::StandIn standin(dir.path);
  platform::gtk::TestOptions options;
  options.notification_timeout = notification_timeout;
  test::use_stand_in(dir.path, standin, std::move(options));
  ASSERT_TRUE(platform::init_app(desktop_product()));

  // The program's folder with its logo.
  const fs::path resources = dir.path / "program";
  fs::create_directories(resources / "icons");
  fs::copy_file(fs::path(QV_SOURCE_DIR) / "icons" / "128x128.png", resources / "icons" / "128x128.png");
  const fs::path ca = dir.path / "test-ca.pem";
  test::write_file(ca, standin.ca.certificate_pem);

  std::mutex mutex;
  std::vector<std::string> opened;
  PushPlatform desktop;
  desktop.show_toast = show_platform_toast;
  desktop.show_notification = [](const std::string& title, const std::string& body, NotificationShown shown) {
    return platform::show_notification(title, body, std::move(shown));
  };
  desktop.resource_folder = [&] { return std::optional(resources); };
  desktop.navigate_main_to_internal_path = [&](const std::string& path) {
    std::lock_guard held(mutex);
    opened.push_back(path);
  };
  SettingsStore settings{dir.path};
  test::ManualClock clock;
  auto made = new_push_context(
      desktop, settings,
      {.service = {.extra_ca_file = ca.string(),
                   .connect_to = {standin.https->connect_to(std::string(build::service_host))}},
       .clock = clock.clock()});
  ASSERT_TRUE(made) << made.error().message;
  const std::shared_ptr<PushContext> context = *made;
  context->push->session_token.change([](auto& token) { token = "e2e-session-0123456789abcdef"; });
  standin.rest->script(
      "push/poll",
      {test::json_answer(200, dump_json(Json{{"success", true},
                                             {"events", Json::array({Json{{"id", 17},
                                                                          {"title", "Duell <b>"},
                                                                          {"body", "Neue & Herausforderung"},
                                                                          {"target_path", "/arena/"},
                                                                          {"event_type", "arena_challenge"},
                                                                          {"progress", 0.5}}})}}))});

  CycleGate gate;
  gate.clock = &clock;
  std::thread test([&] {
    const auto finish = [&] { (void)platform::run_on_main([] { platform::exit_app(0); }); };
    const auto check = [&] {
      ASSERT_TRUE(start_push_polling(*context, {.interval = push_poll_interval, .sleep = [&](auto d, auto s) {
                                                  return gate.wait(d, s);
                                                }}));
      ASSERT_TRUE(notifications.wait_for(1, bound));
      const test::ReceivedNotification shown = notifications.received()[0];
      EXPECT_EQ(shown.summary, "Duell <b>");
      EXPECT_EQ(shown.body, "Neue &amp; Herausforderung\nArena");
      EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", "Öffnen", "open", "Arena öffnen", "later",
                                                         "In 15 Min. erinnern"}));
      EXPECT_EQ(shown.expire_timeout, 0) << "an arena toast stays";
      EXPECT_EQ(shown.image_path, "file://" + (resources / "icons" / "128x128.png").string());
      EXPECT_EQ(shown.value, 50);
      EXPECT_EQ(shown.desktop_entry, std::string(build::app_identifier));
      ASSERT_TRUE(standin.rest->wait_for_calls("push/ack", 1, bound));
      EXPECT_EQ(standin.rest->calls("push/ack")[0].body, R"({"event_ids":[17]})");

      // Another connection's signal and an id never sent are not heard; the service's "later" is.
      notifications.forge_action(shown.id, "open");
      notifications.invoke_action(shown.id + 100, "open");
      notifications.invoke_action(shown.id, "later");
      ASSERT_TRUE(eventually([&] { return load_snoozed_push_events(*context).size() == 1; }));
      const auto snoozed = load_snoozed_push_events(*context);
      EXPECT_EQ(snoozed[0].event.id, 17u);
      EXPECT_EQ(snoozed[0].show_at_unix, unix_seconds_now(clock.clock()) + snooze_delay_seconds);

      // Fifteen seconds on: not due, nothing new from the service.
      ASSERT_TRUE(gate.wait_until_waiting(1));
      gate.next_cycle();
      ASSERT_TRUE(standin.rest->wait_for_calls("push/poll", 2, bound));
      ASSERT_TRUE(eventually([&] {
        std::lock_guard held(gate.mutex);
        return gate.waiting == 1;
      }));
      EXPECT_EQ(notifications.received().size(), 1u);

      // Fifteen minutes on: the snoozed event comes back and leaves the list.
      clock.advance(std::chrono::seconds(snooze_delay_seconds));
      gate.next_cycle();
      ASSERT_TRUE(notifications.wait_for(2, bound));
      const test::ReceivedNotification again = notifications.received()[1];
      EXPECT_EQ(again.summary, shown.summary);
      EXPECT_EQ(again.actions, shown.actions);
      EXPECT_TRUE(eventually([&] { return load_snoozed_push_events(*context).empty(); }));
      EXPECT_EQ(standin.rest->calls("push/ack").size(), 1u) << "a snoozed event is not acknowledged again";

      // A click on the toast itself opens its target.
      notifications.invoke_action(again.id, "default");
      ASSERT_TRUE(eventually([&] {
        std::lock_guard held(mutex);
        return !opened.empty();
      }));
      {
        std::lock_guard held(mutex);
        EXPECT_EQ(opened, std::vector<std::string>{"/arena/"}) << "the forged or unknown action opened something";
      }

      // Each handled toast is closed.
      ASSERT_TRUE(notifications.wait_for_calls("CloseNotification", 2, bound));
      EXPECT_EQ(notifications.closed(), (std::vector<std::uint32_t>{shown.id, again.id}));

      // A restarted service without buttons (capabilities are asked again of a new owner) gets the
      // plain notification: title and body, no actions, the application's icon.
      notifications.stop();
      test::FakeNotificationService plain_service({"body"});
      ASSERT_TRUE(plain_service.ready());
      WindowsPushEvent plain{.id = 18, .title = " Neu ", .body = " Text ", .event_type = "news"};
      ASSERT_TRUE(test::show_push_toast_now(*context, plain, "/").has_value());
      ASSERT_TRUE(plain_service.wait_for(1, bound));
      const test::ReceivedNotification fallback = plain_service.received()[0];
      EXPECT_EQ(fallback.summary, "Neu");
      EXPECT_EQ(fallback.body, "Text");
      EXPECT_TRUE(fallback.actions.empty());
      EXPECT_EQ(fallback.icon, std::string(build::app_identifier));

      // The service hangs: notifications from the main thread (four failed logins) never hold it,
      // and all four cost one time-out together.
      plain_service.set_answering(test::Answering::never);
      std::atomic<int> answered = 0;
      Heartbeat heartbeat;
      for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(platform::run_on_main([&] {
          show_windows_notification(*context, "Passkey-Anmeldung nicht abgeschlossen", "Ungültiger Link",
                                    [&](std::expected<void, Error> shown) {
                                      EXPECT_FALSE(shown.has_value());
                                      if (!shown) {
                                        // The failure says what failed once.
                                        const std::string& message = shown.error().message;
                                        const std::string what = "konnte nicht angezeigt werden";
                                        EXPECT_EQ(message.find(what), message.rfind(what)) << message;
                                        EXPECT_EQ(shown.error().kind, ErrorKind::timeout) << message;
                                      }
                                      ++answered;
                                    });
        }));
      }
      ASSERT_TRUE(eventually([&] { return answered == 4; }));
      const auto worst = heartbeat.finish();
      std::printf("worst main-thread stall with a silent notification service: %lld ms\n",
                  static_cast<long long>(worst.count()));
      EXPECT_LT(worst, notification_timeout) << "the main thread waited for the silent service";

      // The next poll cycle sends nothing to the silent service and acknowledges nothing new.
      const std::size_t notified = plain_service.calls("Notify") + plain_service.calls("GetCapabilities");
      standin.rest->script(
          "push/poll",
          {test::json_answer(200, dump_json(Json{{"success", true},
                                                 {"events", Json::array({Json{{"id", 19},
                                                                              {"title", "Eins"},
                                                                              {"body", "Text"},
                                                                              {"target_path", "/"},
                                                                              {"event_type", "news"}},
                                                                         Json{{"id", 20},
                                                                              {"title", "Zwei"},
                                                                              {"body", "Text"},
                                                                              {"target_path", "/"},
                                                                              {"event_type", "news"}}})}}))});
      const std::size_t polls = standin.rest->calls("push/poll").size();
      ASSERT_TRUE(gate.wait_until_waiting(1));
      gate.next_cycle();
      ASSERT_TRUE(standin.rest->wait_for_calls("push/poll", polls + 1, bound));
      ASSERT_TRUE(eventually([&] {
        std::lock_guard held(gate.mutex);
        return gate.waiting == 1;
      }));
      EXPECT_EQ(plain_service.calls("Notify") + plain_service.calls("GetCapabilities"), notified);
      EXPECT_EQ(standin.rest->calls("push/ack").size(), 1u) << "an event that was not shown was acknowledged";
    };
    check();
    stop_tasks(context->loops);
    stop_tasks(context->tasks);
    finish();
  });
  EXPECT_EQ(platform::run_event_loop(), 0);
  test.join();
}

// One notification handed straight to the service worker; its answer comes back through the future.
std::future<platform::Result> notify_now(const std::string& summary) {
  auto done = std::make_shared<std::promise<platform::Result>>();
  auto answer = done->get_future();
  platform::gtk::send_notification(
      [summary](const platform::gtk::NotificationCapabilities&) -> std::expected<GVariant*, Error> {
        return g_variant_new("(susssasa{sv}i)", "Test", 0u, "", summary.c_str(), "Text", nullptr, nullptr, -1);
      },
      [done](platform::Result result) { done->set_value(std::move(result)); });
  return answer;
}

bool was_shown(const test::FakeNotificationService& service, const std::string& summary) {
  const auto shown = service.received();
  return std::ranges::any_of(shown, [&](const auto& notification) { return notification.summary == summary; });
}

// A service that never answers leaves the name to another: its time-out counts against it alone, the
// next owner gets the next notification at once, and a question still waiting for the silent one is
// asked of the next.
TEST(GtkNotificationService, ATimeOutCountsOnlyAgainstTheOwnerThatWasAsked) {
  platform::gtk::TestOptions options;
  options.notification_timeout = notification_timeout;
  platform::gtk::set_test_options(std::move(options));
  enum class Pending { question, notification };
  enum class Change { replaced, given_up, owners_in_between };
  struct Case {
    const char* name;
    Pending pending;
    Change change;
  };
  const Case cases[] = {
      {"capabilities asked, the silent owner replaced", Pending::question, Change::replaced},
      {"capabilities asked, the name given up and taken", Pending::question, Change::given_up},
      {"capabilities asked, owners come and go", Pending::question, Change::owners_in_between},
      {"notification sent, the silent owner replaced", Pending::notification, Change::replaced},
      {"notification sent, the name given up and taken", Pending::notification, Change::given_up},
      {"notification sent, owners come and go", Pending::notification, Change::owners_in_between},
  };
  const std::vector<std::string> capabilities{"body", "actions"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto silent = std::make_unique<test::FakeNotificationService>(capabilities);
    ASSERT_TRUE(silent->ready());
    if (c.pending == Pending::notification) {
      // Its capabilities are known; only the notification waits.
      auto known = notify_now("Bekannt");
      ASSERT_EQ(known.wait_for(bound), std::future_status::ready);
      ASSERT_TRUE(known.get().has_value());
      silent->set_answering(test::Answering::never);
    } else {
      silent->set_answering(test::Answering::never);
    }
    const std::size_t notifies = silent->calls("Notify");
    auto before = notify_now("Vor dem Wechsel");
    if (c.pending == Pending::notification) {
      ASSERT_TRUE(silent->wait_for_calls("Notify", notifies + 1, bound));
    } else {
      ASSERT_TRUE(silent->wait_for_calls("GetCapabilities", 1, bound));
    }

    if (c.change != Change::replaced) silent->release_name();
    if (c.change == Change::owners_in_between) {
      for (int i = 0; i < 3; ++i) {
        test::FakeNotificationService passing(capabilities);
        ASSERT_TRUE(passing.ready());
        passing.stop();
      }
    }
    test::FakeNotificationService next(capabilities);
    ASSERT_TRUE(next.ready());

    ASSERT_EQ(before.wait_for(bound), std::future_status::ready);
    const auto shown_before = before.get();
    if (c.pending == Pending::notification) {
      // The silent owner had it and never answered: its time-out, which has passed now.
      ASSERT_FALSE(shown_before.has_value());
      EXPECT_EQ(shown_before.error().kind, ErrorKind::timeout);
    } else if (c.change == Change::replaced) {
      // The question is asked of the next owner, which shows it.
      EXPECT_TRUE(shown_before.has_value()) << shown_before.error().message;
      EXPECT_TRUE(was_shown(next, "Vor dem Wechsel"));
    }

    // Whatever the silent owner's time-out came to, the next owner is not silenced by it.
    auto after = notify_now("Nach dem Wechsel");
    ASSERT_EQ(after.wait_for(bound), std::future_status::ready);
    const auto shown_after = after.get();
    EXPECT_TRUE(shown_after.has_value()) << shown_after.error().message;
    EXPECT_TRUE(was_shown(next, "Nach dem Wechsel"));

    // The silent one goes first, so that it never takes the name back.
    silent.reset();
  }
}

}  // namespace
}  // namespace qv
