/*
 * Plays the tray side of the StatusNotifierItem protocol: a watcher that items register with, and
 * a host that reads, activates and clicks them. A thread with its own connection and main loop
 * serves the watcher and stores registrations and label changes in the shared Loop. Methods that
 * change what is on the bus post tasks to that thread through Loop::run; methods that query an
 * item call it directly from the test's thread and address the last one registered. The watcher's
 * name and its object are managed separately, so a test can bring them up in either order.
 */
#include "support/dbus/fake_tray_host.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace qv::test {

namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr int call_timeout_ms = 30000;

constexpr const char* introspection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

// One RegisterStatusNotifierItem call. `service` is the argument as sent, either a bus name or an
// object path; `sender` is the caller's unique name, needed to reach the item in the second case.
struct Registration {
  std::string service;
  std::string sender;
  std::chrono::steady_clock::time_point at;
};

}  // namespace

// `mutex` guards the registrations, the updates and `host_registered`. `object` and `owner` are
// touched on the loop's thread alone, which is why the code that changes them goes through run().
// `bus` and `connected` are set before the constructor returns and then stay as they are.
struct FakeTrayHost::Loop {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Registration> registered;
  std::vector<std::string> updates;
  // `none` means that the bus has not answered the latest request for the name yet.
  enum class Name { none, owned, lost } name = Name::none;
  GMainContext* context = nullptr;
  GMainLoop* main_loop = nullptr;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object = 0, owner = 0, subscription = 0;
  bool connected = false, started = false;
  bool host_registered = true;
  std::thread thread;

  // `change` runs with the mutex held, so it must not lock it again or call run() or item().
  template <class F>
  void notify(F change) {
    {
      std::lock_guard held(mutex);
      change();
    }
    changed.notify_all();
  }

  // Runs `task` in the loop's thread and waits until it ran.
  void run(std::function<void()> task) {
    // Lives on the caller's stack. Once `done` is set the caller may return and destroy it, so the
    // wakeup uses the Loop's own condition variable and nothing touches the job after that. The
    // wait has no timeout: the loop has to be running, and the caller must not hold the mutex.
    struct Job {
      std::function<void()> task;
      Loop* loop;
      bool done = false;
    } job{std::move(task), this};
    g_main_context_invoke(
        context,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          j->task();
          j->loop->notify([j] { j->done = true; });
          return G_SOURCE_REMOVE;
        },
        &job);
    std::unique_lock held(mutex);
    changed.wait(held, [&] { return job.done; });
  }

  // Where the last registered item answers.
  std::optional<std::pair<std::string, std::string>> item() const {
    std::lock_guard held(mutex);
    if (registered.empty()) return std::nullopt;
    const Registration& last = registered.back();
    // A path such as "/tray/1" sent by ":1.42" gives (":1.42", "/tray/1"). A name such as ":1.42"
    // gives (":1.42", "/StatusNotifierItem"), the default path of the protocol.
    if (last.service.starts_with("/")) return std::pair(last.sender, last.service);
    return std::pair(last.service, std::string("/StatusNotifierItem"));
  }

  // Blocks the calling thread for up to 30 seconds while the loop's thread goes on serving the
  // item. Consumes floating `arguments`. The caller owns the result, which is null on an error, a
  // timeout or a reply of another type than `reply`; a null `reply` accepts any type. Callers look
  // up item() first, and a registration can exist only if `bus` does.
  GVariant* call(const std::string& name, const std::string& path, const char* interface, const char* method,
                 GVariant* arguments, const char* reply) const {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, arguments,
                                                   reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                   call_timeout_ms, nullptr, &error);
    if (error) g_error_free(error);
    return answer;
  }
};

namespace {

using Loop = FakeTrayHost::Loop;

// A registration is stored before the reply goes out, so an item that has its answer is already
// counted. Registering a host is answered too, but leaves no record.
void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* loop = static_cast<Loop*>(data);
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    Registration registration{service, sender ? sender : "", std::chrono::steady_clock::now()};
    loop->notify([&] { loop->registered.push_back(std::move(registration)); });
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                       gpointer data) {
  auto* loop = static_cast<Loop*>(data);
  const std::string_view property(name);
  if (property == "IsStatusNotifierHostRegistered") {
    std::lock_guard held(loop->mutex);
    return g_variant_new_boolean(loop->host_registered);
  }
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  // What remains is RegisteredStatusNotifierItems, as the introspection data declares just three
  // properties. Services are listed as they were sent, paths included.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  std::lock_guard held(loop->mutex);
  for (const auto& registration : loop->registered) g_variant_builder_add(&items, "s", registration.service.c_str());
  return g_variant_builder_end(&items);
}

const GDBusInterfaceVTable vtable{on_call, get_property, nullptr, {}};

// Keeps label changes as "id=label", so item 3 renamed to Pause is stored as "3=Pause". Other
// changed properties and the list of removed ones are passed over.
void on_properties_updated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
  auto* loop = static_cast<Loop*>(data);
  GVariantIter* updated = nullptr;
  g_variant_get(parameters, "(a(ia{sv})a(ias))", &updated, nullptr);
  std::int32_t id = 0;
  GVariant* properties = nullptr;
  // g_variant_iter_loop releases `properties` at each turn, so the body must neither unref it nor
  // leave the loop early.
  while (g_variant_iter_loop(updated, "(i@a{sv})", &id, &properties)) {
    const gchar* label = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &label)) {
      std::string update = std::to_string(id) + "=" + label;
      loop->notify([&] { loop->updates.push_back(std::move(update)); });
    }
  }
  g_variant_iter_free(updated);
}

// Gives an empty string both for a missing key and for a value that is not a string.
std::string text_of(GVariant* properties, const char* key) {
  const gchar* text = nullptr;
  return g_variant_lookup(properties, key, "&s", &text) ? std::string(text) : std::string();
}

}  // namespace

// Returns once the thread has tried to connect, whether or not that worked. No name is taken and
// no object exported yet; without a bus, start_watcher and take_name_only return false.
FakeTrayHost::FakeTrayHost() : loop(std::make_unique<Loop>()) {
  Loop* state = loop.get();
  state->context = g_main_context_new();
  state->main_loop = g_main_loop_new(state->context, FALSE);
  state->node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  state->thread = std::thread([state] {
    g_main_context_push_thread_default(state->context);
    // A connection of its own, apart from the process's shared one.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    state->bus = address ? g_dbus_connection_new_for_address_sync(
                               address,
                               static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                               nullptr, nullptr, &error)
                         : nullptr;
    g_free(address);
    if (error) g_error_free(error);
    if (state->bus) {
      // Subscribed before the constructor returns, so later label changes are not missed. No
      // sender or path is given, because the item and its menu path are not known yet.
      state->subscription = g_dbus_connection_signal_subscribe(
          state->bus, nullptr, "com.canonical.dbusmenu", "ItemsPropertiesUpdated", nullptr, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, on_properties_updated, state, nullptr);
    }
    state->notify([state] {
      state->started = true;
      state->connected = state->bus != nullptr;
    });
    // Runs even without a bus, so the destructor can end the thread the same way in both cases.
    g_main_loop_run(state->main_loop);
    if (state->bus) {
      g_dbus_connection_signal_unsubscribe(state->bus, state->subscription);
      if (state->owner) g_bus_unown_name(state->owner);
      if (state->object) g_dbus_connection_unregister_object(state->bus, state->object);
      g_dbus_connection_close_sync(state->bus, nullptr, nullptr);
      g_object_unref(state->bus);
    }
    g_main_context_pop_thread_default(state->context);
  });
  std::unique_lock held(state->mutex);
  state->changed.wait(held, [state] { return state->started; });
}

// The quit is posted to the loop's own context, and the thread then gives up the name, the object
// and the connection itself. The node, loop and context are freed after the join because the
// thread uses them until it ends.
FakeTrayHost::~FakeTrayHost() {
  g_main_context_invoke(
      loop->context,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop->main_loop);
  if (loop->thread.joinable()) loop->thread.join();
  g_dbus_node_info_unref(loop->node);
  g_main_loop_unref(loop->main_loop);
  g_main_context_unref(loop->context);
}

namespace {

// Does nothing if the object is already exported, so start_watcher can follow export_watcher. Call
// it on the loop's thread: GDBus delivers calls to the context that is the default where the
// object is registered.
void export_object(Loop* state) {
  if (!state->object) {
    state->object = g_dbus_connection_register_object(state->bus, "/StatusNotifierWatcher", state->node->interfaces[0],
                                                      &vtable, state, nullptr, nullptr);
  }
}

void announce(Loop* state, const char* signal) {
  g_dbus_connection_emit_signal(state->bus, nullptr, "/StatusNotifierWatcher", watcher_name, signal, nullptr, nullptr);
}

// Takes the name in the loop's thread and waits until the bus answered.
bool own_name(Loop* state) {
  state->run([state] {
    // Reset before the request, or the result of an earlier one would end the wait below at once.
    state->name = Loop::Name::none;
    // With no flags the name is not taken from another owner; the lost callback runs instead and
    // own_name returns false. `owner` holds a single id, so a name taken before has to be given up
    // with stop_watcher first.
    state->owner = g_bus_own_name_on_connection(
        state->bus, watcher_name, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* l = static_cast<Loop*>(data);
          l->notify([l] { l->name = Loop::Name::owned; });
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* l = static_cast<Loop*>(data);
          l->notify([l] { l->name = Loop::Name::lost; });
        },
        state, nullptr);
  });
  std::unique_lock held(state->mutex);
  state->changed.wait_for(held, std::chrono::seconds(30), [state] { return state->name != Loop::Name::none; });
  return state->name == Loop::Name::owned;
}

}  // namespace

// The object goes first, so an item that reacts to the new name finds a watcher that answers.
bool FakeTrayHost::start_watcher() {
  Loop* state = loop.get();
  if (!state->connected) return false;
  state->run([state] { export_object(state); });
  return own_name(state);
}

// The name appears on the bus without the object behind it, unless that was exported before. Until
// export_watcher runs, an item that tries to register gets an error.
bool FakeTrayHost::take_name_only() {
  Loop* state = loop.get();
  if (!state->connected) return false;
  return own_name(state);
}

// The time is taken after the export and before the signal, so a registration prompted by the
// signal is not earlier than the result. `at` can be written from the loop's thread because run()
// waits for the task.
std::chrono::steady_clock::time_point FakeTrayHost::export_watcher(bool announce_host) {
  Loop* state = loop.get();
  std::chrono::steady_clock::time_point at;
  state->run([state, announce_host, &at] {
    export_object(state);
    at = std::chrono::steady_clock::now();
    if (announce_host) announce(state, "StatusNotifierHostRegistered");
  });
  return at;
}

// The property changes before the signal goes out, so an item that reads it back on the signal
// sees the new value.
void FakeTrayHost::set_host_registered(bool registered) {
  Loop* state = loop.get();
  state->notify([state, registered] { state->host_registered = registered; });
  state->run([state, registered] {
    announce(state, registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered");
  });
}

// Gives up the name alone: the object stays exported and the registrations stay listed, so the
// item can still be read and start_watcher can take the name again. Clearing `owner` keeps the
// thread's cleanup from releasing it twice.
void FakeTrayHost::stop_watcher() {
  Loop* state = loop.get();
  state->run([state] {
    if (state->owner) g_bus_unown_name(state->owner);
    state->owner = 0;
    // The bus has dropped the name once a round trip after the release has come back.
    GVariant* answer = g_dbus_connection_call_sync(state->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
    if (answer) g_variant_unref(answer);
  });
}

std::vector<std::chrono::steady_clock::time_point> FakeTrayHost::registration_times() const {
  std::lock_guard held(loop->mutex);
  std::vector<std::chrono::steady_clock::time_point> times;
  for (const auto& registration : loop->registered) times.push_back(registration.at);
  return times;
}

// Returns the ids the menu answered for, in its order, so an id it left out is missing from the
// result. Nothing is returned if no item is registered or a call fails.
std::optional<std::vector<std::int32_t>> FakeTrayHost::group_properties(const std::vector<std::int32_t>& ids) const {
  const auto item = loop->item();
  const auto view = read_item();
  if (!item || !view) return std::nullopt;
  GVariant* list = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids.data(), ids.size(), sizeof(std::int32_t));
  GVariant* answer = loop->call(item->first, view->menu_path, "com.canonical.dbusmenu", "GetGroupProperties",
                                g_variant_new("(@ai@as)", list, g_variant_new_strv(nullptr, 0)), "(a(ia{sv}))");
  if (!answer) return std::nullopt;
  std::vector<std::int32_t> answered;
  GVariantIter* entries = nullptr;
  g_variant_get(answer, "(a(ia{sv}))", &entries);
  std::int32_t id = 0;
  while (g_variant_iter_loop(entries, "(ia{sv})", &id, nullptr)) answered.push_back(id);
  g_variant_iter_free(entries);
  g_variant_unref(answer);
  return answered;
}

// Sends "label" `count` times as the list of wanted properties, so `count` sets the size of the
// request. True means that the menu replied, whatever the reply holds; false covers an error and a
// missing item alike.
bool FakeTrayHost::ask_with_property_names(bool group, std::size_t count) const {
  const auto item = loop->item();
  const auto view = read_item();
  if (!item || !view) return false;
  GVariantBuilder names;
  g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
  for (std::size_t i = 0; i < count; ++i) g_variant_builder_add(&names, "s", "label");
  // Just one branch is evaluated, so the builder is consumed once.
  GVariant* answer = group ? loop->call(item->first, view->menu_path, "com.canonical.dbusmenu", "GetGroupProperties",
                                        g_variant_new("(@aias)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                      &names),
                                        "(a(ia{sv}))")
                           : loop->call(item->first, view->menu_path, "com.canonical.dbusmenu", "GetLayout",
                                        g_variant_new("(iias)", 0, -1, &names), "(u(ia{sv}av))");
  if (!answer) return false;
  g_variant_unref(answer);
  return true;
}

// All clicks travel in one EventGroup call. The result is the list of ids the menu reports as
// errors: empty means that it rejected none, while no value means that the call failed or no item
// is registered.
std::optional<std::vector<std::int32_t>> FakeTrayHost::click_group(const std::vector<std::int32_t>& ids) const {
  const auto item = loop->item();
  const auto view = read_item();
  if (!item || !view) return std::nullopt;
  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  for (const std::int32_t id : ids) {
    g_variant_builder_add(&events, "(isvu)", id, "clicked", g_variant_new_int32(0), 0u);
  }
  GVariant* answer = loop->call(item->first, view->menu_path, "com.canonical.dbusmenu", "EventGroup",
                                g_variant_new("(a(isvu))", &events), "(ai)");
  if (!answer) return std::nullopt;
  std::vector<std::int32_t> errors;
  GVariantIter* list = nullptr;
  g_variant_get(answer, "(ai)", &list);
  std::int32_t id = 0;
  while (g_variant_iter_next(list, "i", &id)) errors.push_back(id);
  g_variant_iter_free(list);
  g_variant_unref(answer);
  return errors;
}

std::size_t FakeTrayHost::registrations() const {
  std::lock_guard held(loop->mutex);
  return loop->registered.size();
}

bool FakeTrayHost::wait_for_registrations(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock held(loop->mutex);
  return loop->changed.wait_for(held, timeout, [&] { return loop->registered.size() >= count; });
}

// Fetches all properties in one GetAll call. Those that are missing or of another type leave the
// view's defaults in place; no value is returned only if there is no item or it does not answer.
std::optional<TrayItemView> FakeTrayHost::read_item() const {
  const auto item = loop->item();
  if (!item) return std::nullopt;
  GVariant* answer = loop->call(item->first, item->second, "org.freedesktop.DBus.Properties", "GetAll",
                                g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})");
  if (!answer) return std::nullopt;
  GVariant* all = g_variant_get_child_value(answer, 0);
  TrayItemView view;
  view.title = text_of(all, "Title");
  view.status = text_of(all, "Status");
  // GLib writes a gboolean, which is the size of an int, so the lookup must not be given the
  // address of a bool.
  gboolean is_menu = TRUE;
  if (g_variant_lookup(all, "ItemIsMenu", "b", &is_menu)) view.item_is_menu = is_menu;
  const gchar* menu = nullptr;
  if (g_variant_lookup(all, "Menu", "&o", &menu)) view.menu_path = menu;
  if (GVariant* tooltip = g_variant_lookup_value(all, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const gchar* title = nullptr;
    // Picks the third of the four fields. The string belongs to `tooltip`, so it is copied before
    // the unref.
    g_variant_get(tooltip, "(&sa(iiay)&ss)", nullptr, nullptr, &title, nullptr);
    view.tooltip = title;
    g_variant_unref(tooltip);
  }
  if (GVariant* pixmaps = g_variant_lookup_value(all, "IconPixmap", G_VARIANT_TYPE("a(iiay)"))) {
    // Keeps the first pixmap alone, with its bytes as sent. At four bytes per pixel, a 22 by 22
    // icon fills `icon_argb` with 1936 bytes.
    if (g_variant_n_children(pixmaps) > 0) {
      GVariant* first = g_variant_get_child_value(pixmaps, 0);
      GVariant* bytes = nullptr;
      g_variant_get(first, "(ii@ay)", &view.icon_width, &view.icon_height, &bytes);
      gsize size = 0;
      const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
      view.icon_argb.assign(data, data + size);
      g_variant_unref(bytes);
      g_variant_unref(first);
    }
    g_variant_unref(pixmaps);
  }
  g_variant_unref(all);
  g_variant_unref(answer);
  return view;
}

std::optional<std::vector<TrayMenuItemView>> FakeTrayHost::read_menu() const {
  const auto item = loop->item();
  const auto view = read_item();
  if (!item || !view) return std::nullopt;
  (void)loop->call(item->first, view->menu_path, "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0),
                   "(b)");
  // Asks from the root, id 0, to any depth (-1), with an empty list of property names.
  GVariant* answer = loop->call(item->first, view->menu_path, "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  if (!answer) return std::nullopt;
  std::vector<TrayMenuItemView> entries;
  GVariantIter* children = nullptr;
  g_variant_get(answer, "(u(ia{sv}av))", nullptr, nullptr, nullptr, &children);
  GVariant* child = nullptr;
  while (g_variant_iter_loop(children, "v", &child)) {
    TrayMenuItemView entry;
    GVariant* properties = nullptr;
    // The children of an entry are skipped here, so the result holds the top level alone, in menu
    // order.
    g_variant_get(child, "(i@a{sv}av)", &entry.id, &properties, nullptr);
    entry.type = text_of(properties, "type");
    entry.label = text_of(properties, "label");
    gboolean flag = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &flag)) entry.enabled = flag;
    flag = TRUE;
    if (g_variant_lookup(properties, "visible", "b", &flag)) entry.visible = flag;
    g_variant_unref(properties);
    entries.push_back(std::move(entry));
  }
  g_variant_iter_free(children);
  g_variant_unref(answer);
  return entries;
}

std::vector<std::string> FakeTrayHost::label_updates() const {
  std::lock_guard held(loop->mutex);
  return loop->updates;
}

// Matches the whole "id=label" text, and updates that came before the call count as well.
bool FakeTrayHost::wait_for_label_update(const std::string& update, std::chrono::milliseconds timeout) const {
  std::unique_lock held(loop->mutex);
  return loop->changed.wait_for(held, timeout, [&] {
    for (const auto& seen : loop->updates) {
      if (seen == update) return true;
    }
    return false;
  });
}

// True means that the item answered the call, not that it did anything visible.
bool FakeTrayHost::activate() const {
  const auto item = loop->item();
  if (!item) return false;
  GVariant* answer = loop->call(item->first, item->second, "org.kde.StatusNotifierItem", "Activate",
                                g_variant_new("(ii)", 10, 10), nullptr);
  if (answer) g_variant_unref(answer);
  return answer != nullptr;
}

// Goes to the menu's path on the item's connection, not to the item's own path, so the item is
// read first to learn it.
bool FakeTrayHost::click(std::int32_t id) const {
  const auto item = loop->item();
  const auto view = read_item();
  if (!item || !view) return false;
  GVariant* answer = loop->call(item->first, view->menu_path, "com.canonical.dbusmenu", "Event",
                                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (answer) g_variant_unref(answer);
  return answer != nullptr;
}

}  // namespace qv::test
