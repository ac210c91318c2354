// Toasts as notifications with actions, sent by the notification service's worker (which also hears
// the chosen actions, from the service that took the toast only).
#include <gio/gio.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/internal.hpp"
#include "platform/gtk/notification_service.hpp"

namespace qv::platform::gtk {
namespace {

// Turns a toast into a Notify call that is composed only when the worker is ready to send it.
// show_toast queues a callback owning the toast; once the service's capabilities are known, the
// callback either refuses or builds the arguments here. The caller gets success at once, and the
// real outcome arrives through on_done on the worker.
GVariant* notify_arguments(const Toast& toast, const NotificationCapabilities& capabilities) {
  std::string text = toast.body;
  // Body "A" with subtitle "B" gives two lines; without a body the subtitle stands alone. Escaping
  // comes after the join so that it covers both.
  if (!toast.subtitle.empty()) text += (text.empty() ? "" : "\n") + toast.subtitle;
  if (capabilities.body_markup) text = escaped_markup(text);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The list is flat: each key is followed directly by its label, so the two must be added in
  // pairs.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", toast.open_label.c_str());
  for (const ToastAction& action : toast.actions) {
    g_variant_builder_add(&actions, "s", action.arguments.c_str());
    g_variant_builder_add(&actions, "s", action.label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(toast.app_id.c_str()));
  if (toast.image) {
    const GFreed<gchar> uri(g_filename_to_uri(toast.image->file.c_str(), nullptr, nullptr));
    // A path that cannot become a URI, such as a relative one, costs only the image; the toast is
    // still sent.
    if (uri) g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(uri.get()));
  }
  // For example, 0.125 is 12.5 percent and becomes 12, while 0.375 is 37.5 and becomes 38.
  if (toast.progress) {
    // Percent to the nearest whole number, ties to even (the default rounding of nearbyint).
    const int percent = static_cast<int>(std::nearbyint(static_cast<double>(toast.progress->value) * 100.0));
    g_variant_builder_add(&hints, "{sv}", "value", g_variant_new_int32(percent));
  }
  const std::string application = product().name;
  return g_variant_new("(susssasa{sv}i)", application.c_str(), 0u, "", toast.title.c_str(), text.c_str(), &actions,
                       &hints, toast_expiry_ms(toast));
}

}  // namespace
}  // namespace qv::platform::gtk

namespace qv::platform::backend {

using namespace gtk;

Result show_toast(Toast toast, ToastActivated on_activated, NotificationDone on_done) {
  PendingToast pending;
  // These are the same strings that notify_arguments offers as keys. They must be copied before
  // the toast is moved into the callback below.
  for (const ToastAction& action : toast.actions) pending.arguments.push_back(action.arguments);
  pending.on_activated = std::move(on_activated);
  send_notification(
      [toast = std::move(toast)](const NotificationCapabilities& capabilities) -> std::expected<GVariant*, Error> {
        if (!capabilities.actions) {
          return fail(ErrorKind::not_found, "Der Benachrichtigungsdienst zeigt keine Schaltflächen.");
        }
        return notify_arguments(toast, capabilities);
      },
      std::move(on_done), std::move(pending));
  return {};
}

}  // namespace qv::platform::backend
