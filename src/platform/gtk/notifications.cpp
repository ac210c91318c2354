// Plain notifications through the desktop's notification service (org.freedesktop.Notifications on
// the session bus), and the push channel, which Linux does not have.
#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/internal.hpp"
#include "platform/gtk/notification_service.hpp"

namespace qv::platform::gtk {

// Shows a plain notification with blocking D-Bus calls made on the caller's own thread, without
// the worker's queue that toasts use. The path runs from the session bus, through the question
// whether the service reads markup, to Notify; a GError on the way is turned into an Error and
// returned to the caller. The answer about markup is kept for the whole process, so only the first
// notification pays for that extra round trip. The push functions touch no bus and fail with
// not_found in every case.
Error notification_error(const GError* error) {
  std::string message = "Die Benachrichtigung konnte nicht angezeigt werden: ";
  message += error ? error->message : "unbekannter Fehler";
  return {ErrorKind::other, std::move(message)};
}

// Gives the caller its own reference to the process-wide connection, which the pointer releases.
// On failure GLib fills the error instead, and its message is copied before the GError is freed.
std::expected<GObjectPtr<GDBusConnection>, Error> session_bus() {
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  const GErrorPtr failure(raw_error);
  if (!bus) return std::unexpected(notification_error(failure.get()));
  return bus;
}

// Sends a raw message instead of a plain method call because the reply then carries its sender,
// the unique bus name of the process that answered. `service` may be null; it is written only
// after a well-formed reply.
NotificationCapabilities ask_capabilities(GDBusConnection* bus, std::string* service) {
  const GObjectPtr<GDBusMessage> call(
      g_dbus_message_new_method_call(notifications_name, notifications_path, notifications_name, "GetCapabilities"));
  GError* raw_error = nullptr;
  const GObjectPtr<GDBusMessage> reply(g_dbus_connection_send_message_with_reply_sync(
      bus, call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, notifications_timeout_ms, nullptr, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  NotificationCapabilities capabilities;
  // At this level an error reply still arrives as a message, so its type has to be checked as
  // well. Each early return keeps the defaults: markup assumed, no actions.
  if (!reply || g_dbus_message_get_message_type(reply.get()) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) return capabilities;
  GVariant* body = g_dbus_message_get_body(reply.get());
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(as)"))) return capabilities;
  if (service && g_dbus_message_get_sender(reply.get())) *service = g_dbus_message_get_sender(reply.get());
  // From here the service's own list decides, so the assumed markup support is dropped first. A
  // list of "body" and "actions" ends with body_markup false and actions true.
  capabilities.body_markup = false;
  GVariantIter* list = nullptr;
  g_variant_get(body, "(as)", &list);
  const gchar* capability = nullptr;
  // The strings are borrowed from the reply's body, so they must not be kept beyond `reply`.
  while (g_variant_iter_loop(list, "&s", &capability)) {
    const std::string_view name(capability);
    if (name == "body-markup") capabilities.body_markup = true;
    if (name == "actions") capabilities.actions = true;
  }
  g_variant_iter_free(list);
  return capabilities;
}

std::string escaped_markup(std::string_view text) {
  const std::string copy(text);
  const GFreed<gchar> escaped(g_markup_escape_text(copy.data(), static_cast<gssize>(copy.size())));
  return escaped.get();
}

}  // namespace qv::platform::gtk

namespace qv::platform::backend {

using namespace gtk;

// The shared session connection is safe to use from any thread.
Result show_notification(std::string_view title, std::string_view body) {
  auto bus = session_bus();
  if (!bus) return std::unexpected(bus.error());
  // A string_view need not end in a null byte, while the "s" format needs one; hence the copies of
  // title and body.
  const std::string summary(title);
  // Asked once: the service's capabilities do not change while it runs.
  static const bool markup = ask_capabilities(bus->get()).body_markup;
  const std::string text = markup ? escaped_markup(body) : std::string(body);
  const Product named = product();
  const std::string& application = named.name;
  const std::string& entry = named.app_identifier;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(entry.c_str()));
  // Building the tuple consumes both builders, and the call below takes over the floating result,
  // so nothing here is freed by hand. The 0 replaces no earlier notification, and -1 leaves the
  // duration to the service.
  GVariant* arguments = g_variant_new("(susssasa{sv}i)", application.c_str(), 0u, "", summary.c_str(), text.c_str(),
                                      &actions, &hints, -1);
  GError* raw_error = nullptr;
  const GVariantPtr answer(g_dbus_connection_call_sync(bus->get(), notifications_name, notifications_path,
                                                       notifications_name, "Notify", arguments,
                                                       G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                                       notifications_timeout_ms, nullptr, &raw_error));
  const GErrorPtr error(raw_error);
  // A reply of another type than "(u)" also ends here as an error. The returned id is dropped, so
  // this notification cannot be replaced or closed later.
  if (!answer) return std::unexpected(notification_error(error.get()));
  return {};
}

// The front asks only with a package identity, which no process has on Linux.
namespace {
Error no_push_channel() { return {ErrorKind::not_found, "Unter Linux gibt es keinen Push-Kanal."}; }
}  // namespace

std::expected<PushChannelRequest, Error> request_push_channel() { return std::unexpected(no_push_channel()); }
std::expected<PushChannel, Error> push_channel_wait(PushChannelRequest) { return std::unexpected(no_push_channel()); }
std::expected<std::string, Error> push_channel_uri(PushChannel) { return std::unexpected(no_push_channel()); }
std::expected<std::uint64_t, Error> push_channel_add_received_handler(PushChannel, std::function<void()>) {
  return std::unexpected(no_push_channel());
}
Result push_channel_remove_received_handler(PushChannel, std::uint64_t) { return std::unexpected(no_push_channel()); }
Result push_channel_close(PushChannel) { return std::unexpected(no_push_channel()); }

}  // namespace qv::platform::backend
