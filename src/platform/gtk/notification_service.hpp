// The desktop's notification service (org.freedesktop.Notifications on the session bus), shared by
// plain notifications and toasts.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace qv::platform::gtk {

inline constexpr const char* notifications_name = "org.freedesktop.Notifications";
inline constexpr const char* notifications_path = "/org/freedesktop/Notifications";
// A local service answers at once; one that hangs must not hold the caller for long.
inline constexpr int notifications_timeout_ms = 5000;

struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct NotificationCapabilities {
  bool body_markup = true;  // unknown: escaping is the safe side
  bool actions = false;
};

// "Die Benachrichtigung konnte nicht angezeigt werden: <error>".
Error notification_error(const GError* error);

// The shared session connection; safe to use from any thread.
std::expected<GObjectPtr<GDBusConnection>, Error> session_bus();

// What the service reads, asked now; the unique bus name that answered goes to `service` when given.
NotificationCapabilities ask_capabilities(GDBusConnection* bus, std::string* service = nullptr);

// The text escaped for a service that reads markup.
std::string escaped_markup(std::string_view text);

}  // namespace qv::platform::gtk
