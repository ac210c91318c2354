// Toasts as notifications with actions. The service's signals arrive on a worker thread with a main
// loop of its own, which accepts them only from the service that took the notification and only for
// ids sent from here, and runs the activation outside every lock.
#include <gio/gio.h>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/thread.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/internal.hpp"
#include "platform/gtk/notification_service.hpp"

namespace qv::platform::gtk {
namespace {

constexpr const char* default_action = "default";

struct SentToast {
  std::string service;                 // unique bus name that took it
  std::vector<std::string> arguments;  // the action keys offered
  ToastActivated on_activated;
};

struct Toasts {
  // Held from the Notify call until its id is recorded, so a signal never misses its toast.
  std::mutex mutex;
  std::map<guint32, SentToast> sent;
  bool subscribed = false;
};

// Lives as long as the process: signals may come until the end.
Toasts& toasts() {
  static auto* all = new Toasts;
  return *all;
}

// On the worker: a chosen action of one of our toasts runs its handler, outside the lock; a closed
// toast is forgotten. Only the service that took the toast is heard, and only for its ids.
void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* name,
               GVariant* parameters, gpointer) {
  run_guarded("Benachrichtigungssignal", [&] {
    if (!sender) return;
    guint32 id = 0;
    std::optional<std::string> action;
    if (std::string_view(name) == "ActionInvoked") {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
      const gchar* key = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &key);
      action = key;
    } else {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
      guint32 reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
    }
    ToastActivated on_activated;
    std::string arguments;
    {
      Toasts& t = toasts();
      std::lock_guard held(t.mutex);
      const auto found = t.sent.find(id);
      if (found == t.sent.end() || found->second.service != sender) return;
      if (action) {
        if (*action != default_action) {
          const auto& offered = found->second.arguments;
          if (std::find(offered.begin(), offered.end(), *action) == offered.end()) return;
          arguments = *action;
        }
        on_activated = std::move(found->second.on_activated);
      }
      t.sent.erase(found);
    }
    if (on_activated) on_activated(arguments);
  });
}

// Once, with t.mutex held: a worker with a main loop of its own hears the service's signals, so
// no activation waits for (or runs on) the main thread.
std::expected<void, Error> subscribe(Toasts& t, GDBusConnection* bus) {
  if (t.subscribed) return {};
  auto ready = std::make_shared<std::promise<void>>();
  auto subscribed = ready->get_future();
  // The worker keeps its reference to the connection for the life of the process.
  auto worker = spawn_thread("qv-toasts", [bus = G_DBUS_CONNECTION(g_object_ref(bus)), ready](std::stop_token) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    for (const char* member : {"ActionInvoked", "NotificationClosed"}) {
      g_dbus_connection_signal_subscribe(bus, nullptr, notifications_name, member, notifications_path, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_signal, nullptr, nullptr);
    }
    ready->set_value();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_loop_run(loop);  // for the life of the process
  });
  if (!worker) return fail(ErrorKind::other, "Der Toast-Dienst konnte nicht starten: " + worker.error());
  worker->detach();
  subscribed.wait();
  t.subscribed = true;
  return {};
}

GVariant* notify_arguments(const Toast& toast, const NotificationCapabilities& capabilities) {
  std::string text = toast.body;
  if (!toast.subtitle.empty()) text += (text.empty() ? "" : "\n") + toast.subtitle;
  if (capabilities.body_markup) text = escaped_markup(text);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", default_action);
  g_variant_builder_add(&actions, "s", "Öffnen");
  for (const ToastAction& action : toast.actions) {
    g_variant_builder_add(&actions, "s", action.arguments.c_str());
    g_variant_builder_add(&actions, "s", action.label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(toast.app_id.c_str()));
  if (toast.image) {
    const GFreed<gchar> uri(g_filename_to_uri(toast.image->c_str(), nullptr, nullptr));
    if (uri) g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(uri.get()));
  }
  if (toast.progress_percent) {
    g_variant_builder_add(&hints, "{sv}", "value", g_variant_new_int32(*toast.progress_percent));
  }
  const std::string application = product().name;
  // A toast that stays does not expire: 0.
  return g_variant_new("(susssasa{sv}i)", application.c_str(), 0u, "", toast.title.c_str(), text.c_str(), &actions,
                       &hints, toast.stays ? 0 : -1);
}

// Sends Notify; gives the id and the unique name that answered.
std::expected<std::pair<guint32, std::string>, Error> notify(GDBusConnection* bus, GVariant* arguments) {
  const GObjectPtr<GDBusMessage> call(
      g_dbus_message_new_method_call(notifications_name, notifications_path, notifications_name, "Notify"));
  g_dbus_message_set_body(call.get(), arguments);
  GError* raw_error = nullptr;
  const GObjectPtr<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_sync(
      bus, call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, notifications_timeout_ms, nullptr, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (reply && g_dbus_message_to_gerror(reply.get(), &raw_error)) error.reset(raw_error);
  if (!reply || error) return std::unexpected(notification_error(error.get()));
  GVariant* body = g_dbus_message_get_body(reply.get());
  const gchar* sender = g_dbus_message_get_sender(reply.get());
  if (!body || !sender || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
    return std::unexpected(notification_error(nullptr));
  }
  guint32 id = 0;
  g_variant_get(body, "(u)", &id);
  return std::pair{id, std::string(sender)};
}

}  // namespace
}  // namespace qv::platform::gtk

namespace qv::platform::backend {

using namespace gtk;

Result show_toast(Toast toast, ToastActivated on_activated) {
  auto bus = session_bus();
  if (!bus) return std::unexpected(bus.error());
  std::string service;
  const NotificationCapabilities capabilities = ask_capabilities(bus->get(), &service);
  if (!capabilities.actions || service.empty()) {
    return fail(ErrorKind::not_found, "Der Benachrichtigungsdienst zeigt keine Schaltflächen.");
  }
  Toasts& t = toasts();
  std::lock_guard held(t.mutex);
  if (auto subscribed = subscribe(t, bus->get()); !subscribed) return subscribed;
  auto sent = notify(bus->get(), notify_arguments(toast, capabilities));
  if (!sent) return std::unexpected(sent.error());
  // A name that answered Notify but not GetCapabilities: another owner now, trust neither.
  if (sent->second != service) return fail(ErrorKind::other, "Der Benachrichtigungsdienst hat gewechselt.");
  std::vector<std::string> arguments;
  for (const ToastAction& action : toast.actions) arguments.push_back(action.arguments);
  t.sent.insert_or_assign(sent->first, SentToast{std::move(service), std::move(arguments), std::move(on_activated)});
  return {};
}

}  // namespace qv::platform::backend
