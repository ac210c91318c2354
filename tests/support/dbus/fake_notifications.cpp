/*
 * Runs a notification service on a thread with its own bus connection, main context and main loop,
 * while test threads watch and steer it. GDBus hands calls on the interface to on_call in that
 * thread, which records them in the shared Loop, wakes waiters and passes the reply to answer,
 * where it is sent, delayed or withheld. Test threads read and set the same Loop under its mutex;
 * work that belongs on the service's thread is posted to its context.
 */
#include "support/dbus/fake_notifications.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <future>
#include <map>
#include <utility>

namespace qv::test {

namespace {

// GDBus checks calls against these signatures before on_call sees them, so the arguments of Notify
// and the format string that unpacks them have to change together. The thread registers
// interfaces[0], so this interface has to stay first in the node.
constexpr const char* introspection = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)xml";

}  // namespace

// Shared by the service's thread and the callers of the public methods. `mutex` guards the
// records, the answering mode, `bus`, `owner_id` and the state of the name. `context` and
// `main_loop` are set before the thread starts and freed after it is joined, so they are used
// without the lock.
struct FakeNotificationService::Loop {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<ReceivedNotification> received;
  std::vector<std::string> capabilities;
  Answering answering = Answering::at_once;
  std::chrono::milliseconds delay{};
  std::chrono::steady_clock::time_point busy_until{};  // one_at_a_time: when the last call is answered
  std::map<std::string, std::size_t> calls;
  std::vector<std::uint32_t> closed;
  std::vector<GDBusMethodInvocation*> unanswered;  // never answered; refused when the service ends
  GDBusConnection* bus = nullptr;  // the service's own, while it runs
  bool settled = false;  // the name was acquired or lost
  bool owned = false;
  guint owner_id = 0;  // of the name, while it is asked for
  guint next_id = 0;
  GMainContext* context = nullptr;
  GMainLoop* main_loop = nullptr;
  std::thread thread;

  // May run again after the constructor has returned: if a later service takes the name over,
  // `owned` drops to false and `settled` stays true. Without a bus it is called with false, which
  // ends the constructor's wait early.
  void settle(bool acquired) {
    {
      std::lock_guard held(mutex);
      settled = true;
      owned = acquired;
    }
    changed.notify_all();
  }
};

namespace {

using Loop = FakeNotificationService::Loop;

// Answers now, later or never, as the service is told to.
void answer(Loop* loop, GDBusMethodInvocation* invocation, GVariant* value) {
  Answering answering = Answering::at_once;
  std::chrono::milliseconds delay{};
  {
    std::lock_guard held(loop->mutex);
    answering = loop->answering;
    delay = loop->delay;
    if (answering == Answering::one_at_a_time) {
      const auto now = std::chrono::steady_clock::now();
      // Each call queues behind the one before it. With a delay of 100 ms and three calls at time
      // 0, `busy_until` moves to 100, 200 and 300 ms, and so do the replies. After an idle spell
      // max() picks `now`, so the next call waits just 100 ms.
      loop->busy_until = std::max(loop->busy_until, now) + delay;
      delay = std::chrono::ceil<std::chrono::milliseconds>(loop->busy_until - now);
    }
    if (answering == Answering::never) {
      // The value comes with a floating reference that no reply will consume, so it is sunk and
      // dropped here. The invocation is kept until the service's loop ends.
      if (value) g_variant_unref(g_variant_ref_sink(value));
      loop->unanswered.push_back(invocation);
      return;
    }
  }
  if (answering == Answering::at_once) return g_dbus_method_invocation_return_value(invocation, value);
  struct Later {
    GDBusMethodInvocation* invocation;
    GVariant* value;
  };
  // The value has to outlive this call, so its floating reference becomes a real one. The reply
  // then does not consume it, which is why the timer callback unrefs it after sending.
  auto* later = new Later{invocation, value ? g_variant_ref_sink(value) : nullptr};
  GSource* timer = g_timeout_source_new(static_cast<guint>(delay.count()));
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        auto* answer = static_cast<Later*>(data);
        g_dbus_method_invocation_return_value(answer->invocation, answer->value);
        if (answer->value) g_variant_unref(answer->value);
        delete answer;
        return G_SOURCE_REMOVE;
      },
      later, nullptr);
  g_source_attach(timer, loop->context);
  g_source_unref(timer);
}

// Runs on the service's thread. Calls are counted before any reply, so unanswered ones show up
// too. For Notify the count rises before the notification is stored, so a test that goes on to
// read received() has to wait with wait_for, not wait_for_calls.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto* loop = static_cast<Loop*>(data);
  const std::string name(method);
  {
    std::lock_guard held(loop->mutex);
    ++loop->calls[name];
    if (name == "CloseNotification" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      loop->closed.push_back(id);
    }
  }
  loop->changed.notify_all();
  if (name == "GetCapabilities") {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    {
      std::lock_guard held(loop->mutex);
      for (const std::string& capability : loop->capabilities) g_variant_builder_add(&list, "s", capability.c_str());
    }
    answer(loop, invocation, g_variant_new("(as)", &list));
  } else if (name == "Notify") {
    const gchar *application = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint replaces = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 expire = -1;
    // The `&s` strings point into `parameters` and are copied into the notification below; the
    // actions iterator and the hints are owned here and have to be freed.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &application, &replaces, &icon, &summary, &body, &actions,
                  &hints, &expire);
    ReceivedNotification notification{0, application, icon, summary, body, {}, {}, {}, std::nullopt, expire};
    const gchar* action = nullptr;
    while (g_variant_iter_loop(actions, "&s", &action)) notification.actions.emplace_back(action);
    g_variant_iter_free(actions);
    const gchar* text = nullptr;
    // A hint that is absent or of another type fails its lookup and the field keeps its default: a
    // "value" sent as a string leaves `value` empty.
    if (g_variant_lookup(hints, "image-path", "&s", &text)) notification.image_path = text;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &text)) notification.desktop_entry = text;
    gint32 value = 0;
    if (g_variant_lookup(hints, "value", "i", &value)) notification.value = value;
    g_variant_unref(hints);
    guint id = 0;
    {
      std::lock_guard held(loop->mutex);
      // The first id is 1 and each Notify takes the next, whatever id the caller asked to replace.
      id = ++loop->next_id;
      notification.id = id;
      loop->received.push_back(std::move(notification));
    }
    loop->changed.notify_all();
    answer(loop, invocation, g_variant_new("(u)", id));
  } else if (name == "GetServerInformation") {
    answer(loop, invocation, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
  } else {
    answer(loop, invocation, nullptr);
  }
}

const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};

}  // namespace

// Blocks until the name is settled, for at most 30 seconds. A timeout or a missing bus raises no
// error; it shows as ready() being false.
FakeNotificationService::FakeNotificationService(std::vector<std::string> capabilities)
    : loop(std::make_unique<Loop>()) {
  Loop* state = loop.get();
  state->capabilities = std::move(capabilities);
  state->context = g_main_context_new();
  state->main_loop = g_main_loop_new(state->context, FALSE);
  state->thread = std::thread([state] {
    // Has to come before the registrations below: GDBus delivers calls and name callbacks to the
    // context that is the thread's default when they are set up. Otherwise they would go to the
    // global context, which nothing here runs.
    g_main_context_push_thread_default(state->context);
    // A connection of its own, apart from the process's shared one that the code under test uses.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                         address,
                                         static_cast<GDBusConnectionFlags>(
                                             G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                         nullptr, nullptr, &error)
                                   : nullptr;
    g_free(address);
    if (!bus) {
      if (error) g_error_free(error);
      state->settle(false);
      g_main_context_pop_thread_default(state->context);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    // Exported before the name is requested, so a client that sees the name appear finds the
    // object already there.
    const guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                                           node->interfaces[0], &vtable, state, nullptr, nullptr);
    const guint owner = g_bus_own_name_on_connection(
        bus, "org.freedesktop.Notifications",
        static_cast<GBusNameOwnerFlags>(G_BUS_NAME_OWNER_FLAGS_REPLACE | G_BUS_NAME_OWNER_FLAGS_ALLOW_REPLACEMENT),
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Loop*>(data)->settle(true); },
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Loop*>(data)->settle(false); }, state,
        nullptr);
    {
      std::lock_guard held(state->mutex);
      // The acquired callback needs the loop below to be running, so both fields are set by the
      // time the constructor sees the name as owned.
      state->bus = bus;
      state->owner_id = owner;
    }
    g_main_loop_run(state->main_loop);
    std::vector<GDBusMethodInvocation*> unanswered;
    {
      std::lock_guard held(state->mutex);
      // Cleared first, under the lock, so invoke_action and release_name no longer pick up a
      // connection that is about to be closed.
      state->bus = nullptr;
      unanswered = std::exchange(state->unanswered, {});
    }
    // Refused while the connection is still open to carry the errors; each return also consumes
    // its invocation.
    for (GDBusMethodInvocation* invocation : unanswered) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "ended");
    }
    guint still_owned = 0;
    {
      std::lock_guard held(state->mutex);
      still_owned = std::exchange(state->owner_id, 0u);
    }
    if (still_owned != 0) g_bus_unown_name(still_owned);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(node);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_main_context_pop_thread_default(state->context);
  });
  std::unique_lock held(state->mutex);
  state->changed.wait_for(held, std::chrono::seconds(30), [state] { return state->settled; });
}

FakeNotificationService::~FakeNotificationService() {
  stop();
  g_main_loop_unref(loop->main_loop);
  g_main_context_unref(loop->context);
}

// Quitting through the context lets the thread leave its loop and clean up before the join. If it
// ended early for lack of a bus, the quit has no effect. A second call finds nothing to join, and
// the records stay readable until the destructor.
void FakeNotificationService::stop() {
  if (!loop->thread.joinable()) return;
  g_main_context_invoke(
      loop->context, [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop->main_loop);
  loop->thread.join();
}

void FakeNotificationService::release_name() {
  GDBusConnection* bus = nullptr;
  guint owner = 0;
  {
    std::lock_guard held(loop->mutex);
    if (loop->bus) bus = G_DBUS_CONNECTION(g_object_ref(loop->bus));
    // Taking the id out marks the name as given up: a second call, or the cleanup in the thread,
    // sees 0 and does not release it again.
    owner = std::exchange(loop->owner_id, 0u);
    loop->owned = false;
  }
  if (bus && owner != 0) {
    // Given up on the service's own loop; a call after it on the same connection returns once the
    // bus has handled the release.
    struct Release {
      guint owner;
      std::promise<void> done;
    } release{owner, {}};
    auto given_up = release.done.get_future();
    g_main_context_invoke(
        loop->context,
        [](gpointer data) -> gboolean {
          auto* release = static_cast<Release*>(data);
          g_bus_unown_name(release->owner);
          release->done.set_value();
          return G_SOURCE_REMOVE;
        },
        &release);
    // `release` is on this stack and the callback writes to it, so this frame has to stay until
    // then.
    given_up.wait();
    GVariant* id = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                               G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
    if (id) g_variant_unref(id);
  }
  if (bus) g_object_unref(bus);
}

bool FakeNotificationService::ready() const {
  std::lock_guard held(loop->mutex);
  return loop->owned;
}

std::vector<ReceivedNotification> FakeNotificationService::received() const {
  std::lock_guard held(loop->mutex);
  return loop->received;
}

bool FakeNotificationService::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock held(loop->mutex);
  return loop->changed.wait_for(held, timeout, [&] { return loop->received.size() >= count; });
}

void FakeNotificationService::set_capabilities(std::vector<std::string> capabilities) {
  std::lock_guard held(loop->mutex);
  loop->capabilities = std::move(capabilities);
}

void FakeNotificationService::set_answering(Answering answering, std::chrono::milliseconds delay) {
  std::lock_guard held(loop->mutex);
  loop->answering = answering;
  loop->delay = delay;
}

std::size_t FakeNotificationService::calls(const std::string& method) const {
  std::lock_guard held(loop->mutex);
  const auto found = loop->calls.find(method);
  return found == loop->calls.end() ? 0 : found->second;
}

bool FakeNotificationService::wait_for_calls(const std::string& method, std::size_t count,
                                             std::chrono::milliseconds timeout) const {
  std::unique_lock held(loop->mutex);
  return loop->changed.wait_for(held, timeout, [&] {
    const auto found = loop->calls.find(method);
    return found != loop->calls.end() && found->second >= count;
  });
}

std::vector<std::uint32_t> FakeNotificationService::closed() const {
  std::lock_guard held(loop->mutex);
  return loop->closed;
}

namespace {

// Both callers use the same path, interface and members, so real and forged signals differ in
// their sender alone. The flush gets both written before the caller drops or closes the
// connection.
void emit_action(GDBusConnection* bus, std::uint32_t id, const std::string& key) {
  g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                "ActionInvoked", g_variant_new("(us)", id, key.c_str()), nullptr);
  g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                "NotificationClosed", g_variant_new("(uu)", id, 2u), nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}  // namespace

// Sends nothing once the service has stopped. After release_name the connection is still up, so
// the signals go out from a sender that no longer owns the name.
void FakeNotificationService::invoke_action(std::uint32_t id, const std::string& key) {
  GDBusConnection* bus = nullptr;
  {
    std::lock_guard held(loop->mutex);
    if (loop->bus) bus = G_DBUS_CONNECTION(g_object_ref(loop->bus));
  }
  if (!bus) return;
  emit_action(bus, id, key);
  g_object_unref(bus);
}

// The extra connection has a unique name of its own, so a client that compares the sender with the
// owner of the notification name can tell these signals apart.
void FakeNotificationService::forge_action(std::uint32_t id, const std::string& key) {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (!bus) return;
  emit_action(bus, id, key);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

}  // namespace qv::test
