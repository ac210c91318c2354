// The desktop's notification service (org.freedesktop.Notifications on the session bus), shared by
// plain notifications and toasts. Every call to it is made asynchronously from a worker with a main
// loop of its own, so no caller waits for the service; the worker also hears its signals.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/notifications.hpp"

namespace qv::platform::gtk {

inline constexpr const char* notifications_name = "org.freedesktop.Notifications";
inline constexpr const char* notifications_path = "/org/freedesktop/Notifications";
// A local service answers at once; one that hangs costs at most this much.
inline constexpr std::chrono::milliseconds notifications_timeout{5000};
// After a call the name's owner did not answer, calls fail at once for this long while it owns the
// name, so a silent service costs one time-out, not one per notification; a time-out counts only
// against the owner that was asked, and a new owner starts with a clean record.
inline constexpr std::chrono::seconds notifications_silence{60};

struct NotificationCapabilities {
  bool body_markup = true;  // unknown: escaping is the safe side
  bool actions = false;
};

// The Notify arguments for what the service reads; a refusal when it cannot show them.
using ComposeNotify = std::function<std::expected<GVariant*, Error>(const NotificationCapabilities&)>;

// What a toast keeps until the service reports it closed.
struct PendingToast {
  std::vector<std::string> arguments;  // the action keys offered
  ToastActivated on_activated;
};

// Queues Notify on the worker: capabilities asked once per owner of the name, then `compose`, then
// the call. `done` runs once, on the worker. With `toast`, the notification's actions are heard.
void send_notification(ComposeNotify compose, NotificationDone done, std::optional<PendingToast> toast = {});

// The text escaped for a service that reads markup.
std::string escaped_markup(std::string_view text);

}  // namespace qv::platform::gtk
