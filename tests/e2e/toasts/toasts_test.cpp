// Polled events as toasts on the real GTK backend, on the private session bus of dbus-run-session
// with a stand-in notification service: the event from the local service appears with its buttons,
// "later" puts it back, and it comes again once the settable clock says it is due; a service
// without buttons gets the plain notification.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/push_wiring.hpp"
#include "base/json.hpp"
#include "build_settings.hpp"
#include "config/app_config.hpp"
#include "e2e/gtk_stand_in.hpp"
#include "platform/platform.hpp"
#include "push/context.hpp"
#include "push/polling.hpp"
#include "push/snooze.hpp"
#include "push/toast.hpp"
#include "service/standin/standin.hpp"
#include "support/dbus/fake_notifications.hpp"
#include "support/files.hpp"
#include "support/manual_clock.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace qv {
namespace {

constexpr auto bound = 60s;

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
bool eventually(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

TEST(GtkToasts, APolledEventIsShownWithItsButtonsSnoozedByLaterAndShownAgainWhenDue) {
  test::FakeNotificationService notifications({"body", "body-markup", "actions"});
  ASSERT_TRUE(notifications.ready()) << "no notification service on the session bus";
  test::TempDir dir;
  test::StandIn standin(dir.path);
  test::use_stand_in(dir.path, standin);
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
  desktop.show_notification = [](const std::string& title, const std::string& body) {
    return platform::show_notification(title, body);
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

      // A service without buttons gets the plain notification: title and body, no actions.
      notifications.set_capabilities({"body"});
      WindowsPushEvent plain{.id = 18, .title = " Neu ", .body = " Text ", .event_type = "news"};
      ASSERT_TRUE(show_push_toast(*context, plain, "/").has_value());
      ASSERT_TRUE(notifications.wait_for(3, bound));
      const test::ReceivedNotification fallback = notifications.received()[2];
      EXPECT_EQ(fallback.summary, "Neu");
      EXPECT_EQ(fallback.body, "Text");
      EXPECT_TRUE(fallback.actions.empty());
    };
    check();
    stop_tasks(context->loops);
    stop_tasks(context->tasks);
    finish();
  });
  EXPECT_EQ(platform::run_event_loop(), 0);
  test.join();
}

}  // namespace
}  // namespace qv
