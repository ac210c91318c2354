// Plain notifications through the desktop's notification service (org.freedesktop.Notifications on
// the session bus), and the push channel, which Linux does not have.
#include <gio/gio.h>

#include <memory>
#include <string>

#include "build_settings.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/internal.hpp"

namespace qv::platform::backend {

using namespace gtk;

namespace {

constexpr const char* notifications_name = "org.freedesktop.Notifications";
constexpr const char* notifications_path = "/org/freedesktop/Notifications";
// A local service answers at once; one that hangs must not hold the caller for long.
constexpr int call_timeout_ms = 5000;

struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

Error bus_error(const GError* error) {
  std::string message = "Die Benachrichtigung konnte nicht angezeigt werden: ";
  message += error ? error->message : "unbekannter Fehler";
  return {ErrorKind::other, std::move(message)};
}

// Whether the service reads markup in the body: then the body's text must be escaped.
bool reads_body_markup(GDBusConnection* bus) {
  GError* raw_error = nullptr;
  const GVariantPtr answer(g_dbus_connection_call_sync(bus, notifications_name, notifications_path,
                                                       notifications_name, "GetCapabilities", nullptr,
                                                       G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                                                       call_timeout_ms, nullptr, &raw_error));
  const GErrorPtr error(raw_error);
  if (!answer) return true;  // unknown: escaping is the safe side
  GVariantIter* list = nullptr;
  g_variant_get(answer.get(), "(as)", &list);
  bool markup = false;
  const gchar* capability = nullptr;
  while (g_variant_iter_loop(list, "&s", &capability)) {
    if (std::string_view(capability) == "body-markup") markup = true;
  }
  g_variant_iter_free(list);
  return markup;
}

}  // namespace

// The shared session connection is safe to use from any thread.
Result show_notification(std::string_view title, std::string_view body) {
  GError* raw_error = nullptr;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  const GErrorPtr bus_failure(raw_error);
  if (!bus) return std::unexpected(bus_error(bus_failure.get()));
  const std::string summary(title);
  std::string text(body);
  // Asked once: the service's capabilities do not change while it runs.
  static const bool markup = reads_body_markup(bus.get());
  if (markup) {
    const GFreed<gchar> escaped(g_markup_escape_text(text.data(), static_cast<gssize>(text.size())));
    text = escaped.get();
  }
  const std::string application(build::product_name);
  const std::string entry(build::app_identifier);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(entry.c_str()));
  GVariant* arguments = g_variant_new("(susssasa{sv}i)", application.c_str(), 0u, "", summary.c_str(), text.c_str(),
                                      &actions, &hints, -1);
  raw_error = nullptr;
  const GVariantPtr answer(g_dbus_connection_call_sync(bus.get(), notifications_name, notifications_path,
                                                       notifications_name, "Notify", arguments,
                                                       G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms,
                                                       nullptr, &raw_error));
  const GErrorPtr error(raw_error);
  if (!answer) return std::unexpected(bus_error(error.get()));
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
