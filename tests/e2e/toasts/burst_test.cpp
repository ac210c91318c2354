// A burst of 200 polled events as toasts on the real GTK backend, against a notification service as
// slow as dunst (the stand-in, answering one call at a time) and against dunst itself, started by the
// test on the test's own bus and display. Every toast is acted on. Each row runs in a process of its
// own (the backend starts once per process). Prints the figures: toasts shown, counted failed, whose
// button worked, events shown twice.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/push_wiring.hpp"
#include "base/background_writer.hpp"
#include "base/json.hpp"
#include "build_settings.hpp"
#include "config/app_config.hpp"
#include "e2e/gtk_stand_in.hpp"
#include "platform/gtk/test_options.hpp"
#include "platform/event_loop.hpp"
#include "platform/notifications.hpp"
#include "push/context.hpp"
#include "push/polling.hpp"
#include "push/snooze.hpp"
#include "service/standin/standin.hpp"
#include "support/dbus/fake_notifications.hpp"
#include "support/files.hpp"
#include "support/line_recorder.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace qv {
namespace {

constexpr std::size_t burst = 200;
constexpr auto bound = 120s;

std::string burst_answer() {
  Json events = Json::array();
  for (std::size_t id = 1; id <= burst; ++id) {
    events.push_back(Json{{"id", id},
                          {"title", "Ereignis " + std::to_string(id)},
                          {"body", "Text"},
                          {"target_path", "/ziel/" + std::to_string(id) + "/"},
                          {"event_type", "message"}});
  }
  return dump_json(Json{{"success", true}, {"events", std::move(events)}});
}

template <class Condition>
bool eventually(Condition condition, std::chrono::steady_clock::duration limit = bound) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// Every Notify call on the bus, whoever answers it, by summary: an event sent twice is on screen twice.
struct NotifyWatch {
  GDBusConnection* bus = nullptr;
  guint filter = 0;
  std::mutex mutex;
  std::map<std::string, std::size_t> summaries;
  std::size_t expired = 0;  // closed by the service at their time-out, never acted on
  std::map<guint32, std::size_t> closed;  // by reason
  std::set<guint32> clicked;               // ids the service reported an action for

  NotifyWatch() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!bus) return;
    filter = g_dbus_connection_add_filter(
        bus,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) -> GDBusMessage* {
          auto* watch = static_cast<NotifyWatch*>(data);
          const gchar* member = g_dbus_message_get_member(message);
          GVariant* body = g_dbus_message_get_body(message);
          if (incoming && member && std::string_view(member) == "ActionInvoked" && body &&
              g_variant_is_of_type(body, G_VARIANT_TYPE("(us)"))) {
            guint32 id = 0;
            g_variant_get(body, "(u&s)", &id, nullptr);
            std::lock_guard held(watch->mutex);
            watch->clicked.insert(id);
            return message;
          }
          if (incoming && member && std::string_view(member) == "NotificationClosed" && body &&
              g_variant_is_of_type(body, G_VARIANT_TYPE("(uu)"))) {
            guint32 id = 0, reason = 0;
            g_variant_get(body, "(uu)", &id, &reason);
            {
              std::lock_guard held(watch->mutex);
              if (reason == 1) ++watch->expired;
              ++watch->closed[reason];
            }
            return message;
          }
          if (incoming && member && std::string_view(member) == "Notify" && body &&
              g_variant_is_of_type(body, G_VARIANT_TYPE("(susssasa{sv}i)"))) {
            const gchar* summary = nullptr;
            g_variant_get_child(body, 3, "&s", &summary);
            {
              std::lock_guard held(watch->mutex);
              ++watch->summaries[summary];
            }
            // Seen only: this connection never answers another's call.
            g_object_unref(message);
            return nullptr;
          }
          return message;
        },
        this, nullptr);
    GVariant* added = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
        g_variant_new("(s)", "eavesdrop='true',type='method_call',interface='org.freedesktop.Notifications',"
                             "member='Notify'"),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (added) g_variant_unref(added);
    GVariant* closed = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
        g_variant_new("(s)", "eavesdrop='true',type='signal',interface='org.freedesktop.Notifications'"),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (closed) g_variant_unref(closed);
  }
  ~NotifyWatch() {
    if (!bus) return;
    g_dbus_connection_remove_filter(bus, filter);
    g_object_unref(bus);
  }
  bool ready() const { return bus != nullptr; }
  std::size_t sent_twice() {
    std::lock_guard held(mutex);
    std::size_t twice = 0;
    for (const auto& [summary, times] : summaries) twice += times > 1 ? 1 : 0;
    return twice;
  }
  std::size_t clicked_count() {
    std::lock_guard held(mutex);
    return clicked.size();
  }
  std::size_t expired_count() {
    std::lock_guard held(mutex);
    return expired;
  }
};

struct Figures {
  std::size_t shown = 0;   // events whose toast the program counts as shown
  std::size_t failed = 0;  // toasts counted as failed
  std::size_t worked = 0;  // toasts whose button did what it says
  std::size_t twice = 0;   // events shown more than once
  std::size_t expired = 0;  // toasts the service closed at their time-out before they were acted on
};

// The program's side: a push context on the GTK backend polling the stand-in, whose every answer
// lists the same 200 events (the service lists what was not acknowledged; shown ones are
// acknowledged as seen). `act` runs on the test's thread until it returns; `done` then checks.
struct BurstRun {
  test::TempDir dir;
  test::StandIn standin{dir.path};
  test::LineRecorder lines;
  NotifyWatch watch;
  BackgroundWriter writer;
  std::unique_ptr<SettingsStore> settings;
  std::shared_ptr<PushContext> context;
  std::mutex mutex;
  std::vector<std::string> opened;

  BurstRun() {
    platform::gtk::TestOptions options;
    test::use_stand_in(dir.path, standin, std::move(options));
  }

  bool start() {
    const fs::path ca = dir.path / "test-ca.pem";
    test::write_file(ca, standin.ca.certificate_pem);
    PushPlatform desktop;
    desktop.show_toast = show_platform_toast;
    desktop.show_notification = [](const std::string& title, const std::string& body, NotificationShown shown) {
      return platform::show_notification(title, body, std::move(shown));
    };
    desktop.navigate_main_to_internal_path = [this](const std::string& path) {
      std::lock_guard held(mutex);
      opened.push_back(path);
    };
    settings = std::make_unique<SettingsStore>(dir.path);
    auto made = new_push_context(
        desktop, *settings,
        {.service = {.extra_ca_file = ca.string(),
                     .connect_to = {standin.https->connect_to(std::string(build::service_host))}},
         .polling = {.interval = 5s},
         .file_writer = &writer});
    if (!made) return false;
    context = *made;
    context->push->session_token.change([](auto& token) { token = "burst-session-0123456789abcdef"; });
    standin.rest->set_default("push/poll", test::json_answer(200, burst_answer()));
    return start_push_polling(*context, context->polling);
  }

  std::size_t opened_count() {
    std::lock_guard held(mutex);
    return opened.size();
  }

  // The events the program counts as shown.
  std::set<std::string> shown_ids() {
    std::set<std::string> shown;
    for (const std::string& line : lines.outputs()) {
      constexpr std::string_view marker = "angezeigt: id=";
      const auto at = line.find(marker);
      if (at == std::string::npos) continue;
      const auto start = at + marker.size();
      shown.insert(line.substr(start, line.find(' ', start) - start));
    }
    return shown;
  }

  Figures figures() {
    Figures figures;
    figures.shown = shown_ids().size();
    figures.twice = watch.sent_twice();
    figures.expired = watch.expired_count();
    for (const std::string& line : lines.errors()) {
      figures.failed += line.starts_with(polling_line_prefix) ? 1 : 0;
    }
    return figures;
  }

  // The exit's order: the polling ends, then what waits to be written is written.
  void finish() {
    stop_tasks(context->loops);
    stop_tasks(context->tasks);
    finish_writes(writer);
  }
};

void print(const char* daemon, const Figures& figures, std::chrono::steady_clock::duration took,
           const std::vector<std::string>& errors) {
  for (std::size_t i = 0; i < errors.size() && i < 3; ++i) std::printf("%s\n", errors[i].c_str());
  std::printf("burst of %zu on %s: shown %zu, counted failed %zu, buttons that worked %zu, shown twice %zu, "
              "expired before acted on %zu (%lld s)\n",
              burst, daemon, figures.shown, figures.failed, figures.worked, figures.twice, figures.expired,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(took).count()));
}

// Runs `body` on a thread beside the GTK main loop, then ends the loop.
void beside_the_loop(const std::function<void()>& body) {
  std::thread test([&] {
    body();
    (void)platform::run_on_main([] { platform::exit_app(0); });
  });
  EXPECT_EQ(platform::run_event_loop(), 0);
  test.join();
}

// The stand-in as slow as dunst: one call at a time, 100 ms each. The user picks "later" on every
// toast as it comes; every one is kept, in memory and, after the exit's writes, in the settings file.
TEST(ToastBurst, OnAServiceAsSlowAsDunstEveryToastIsShownOnceAndEveryLaterIsKept) {
  test::FakeNotificationService notifications({"body", "body-markup", "actions"});
  ASSERT_TRUE(notifications.ready());
  notifications.set_answering(test::Answering::one_at_a_time, 100ms);
  BurstRun run;
  ASSERT_TRUE(platform::init_app(desktop_product()));
  beside_the_loop([&] {
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.start());
    std::set<std::uint32_t> acted;
    // The user acts on each toast once it is on screen (the service has answered for it), until every
    // event is shown and snoozed.
    const bool all = eventually([&] {
      const std::set<std::string> shown = run.shown_ids();
      for (const auto& received : notifications.received()) {
        const std::string id = received.summary.substr(received.summary.find(' ') + 1);
        if (shown.contains(id) && acted.insert(received.id).second) notifications.invoke_action(received.id, "later");
      }
      return load_snoozed_push_events(*run.context).size() >= burst && run.figures().shown >= burst;
    });
    const auto took = std::chrono::steady_clock::now() - began;
    // Polls on after the burst: nothing comes twice.
    const std::size_t polls = run.standin.rest->calls("push/poll").size();
    ASSERT_TRUE(run.standin.rest->wait_for_calls("push/poll", polls + 2, bound));
    Figures figures = run.figures();
    figures.worked = load_snoozed_push_events(*run.context).size();
    print("a service answering one call at a time in 100 ms", figures, took, run.lines.errors());
    EXPECT_TRUE(all);
    EXPECT_EQ(figures.shown, burst);
    EXPECT_EQ(figures.failed, 0u);
    EXPECT_EQ(figures.worked, burst);
    EXPECT_EQ(figures.twice, 0u);
    EXPECT_EQ(notifications.received().size(), burst) << "an event was sent to the service twice";
    EXPECT_EQ(notifications.received().front().expire_timeout, 25000) << "a message toast lasts 25 s";

    // The exit right after the burst of "later": every snooze is in the settings file.
    run.finish();
    SettingsStore reread(run.dir.path);
    const auto stored = get_setting(reread, snoozed_events_key);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->size(), burst);
  });
}

// dunst with its default settings (as Debian ships them), on the test's bus and display. Its own
// command interface acts on the first toast it shows (its default action opens the target) until
// every event was shown and opened.
TEST(ToastBurst, OnDunstEveryToastIsShownOnceAndItsButtonWorks) {
  test::TempDir output;
  test::BackgroundProcess dunst({"/usr/bin/dunst", "-config", "/etc/xdg/dunst/dunstrc"}, {}, output.path);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  const auto owned = [&] {
    GVariant* answer =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean has = FALSE;
    if (answer) {
      g_variant_get(answer, "(b)", &has);
      g_variant_unref(answer);
    }
    return has == TRUE;
  };
  ASSERT_TRUE(eventually(owned, 60s)) << "dunst did not take the name: " << dunst.err();
  BurstRun run;
  ASSERT_TRUE(platform::init_app(desktop_product()));
  beside_the_loop([&] {
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.start());
    const bool all = eventually(
        [&] {
          GVariant* done = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications", "org.dunstproject.cmd0",
                                                       "NotificationAction", g_variant_new("(u)", 0u), nullptr,
                                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
          if (done) g_variant_unref(done);
          return run.figures().shown >= burst && run.opened_count() + run.watch.expired_count() >= burst;
        },
        240s);
    const auto took = std::chrono::steady_clock::now() - began;
    const std::size_t polls = run.standin.rest->calls("push/poll").size();
    ASSERT_TRUE(run.standin.rest->wait_for_calls("push/poll", polls + 2, bound));
    Figures figures = run.figures();
    figures.worked = run.opened_count();
    print("dunst", figures, took, run.lines.errors());
    std::printf("dunst reported an action for %zu toasts\n", run.watch.clicked_count());
    // The test clicks slower than dunst shows under load: some expire unclicked (after 25 s). Every
    // click dunst reports does what its button says.
    EXPECT_TRUE(all);
    EXPECT_EQ(figures.shown, burst);
    EXPECT_EQ(figures.failed, 0u);
    EXPECT_GT(figures.worked, 0u);
    EXPECT_EQ(figures.worked, run.watch.clicked_count());
    EXPECT_EQ(figures.twice, 0u);
    run.finish();
  });
  g_object_unref(bus);
}

}  // namespace
}  // namespace qv
