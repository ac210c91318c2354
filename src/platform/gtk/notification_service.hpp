// The desktop's notification service (org.freedesktop.Notifications on the session bus), shared by
// plain notifications and toasts. Every call to it is made asynchronously from a worker with a main
// loop of its own, so no caller waits for the service; the worker also hears its signals.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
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
// A local service answers at once; one that hangs costs at most this much. The time-out runs only
// for a call the service has: calls wait their turn in the worker without one.
inline constexpr std::chrono::milliseconds notifications_timeout{5000};
// Notify calls the service has at once. A service that works through its calls one by one (dunst
// takes 100 to 250 ms a call) answers a burst sent at once in seconds, the last ones after far more
// than the time-out; with two out, it always has the next one and each waits behind one other.
inline constexpr int notifications_in_flight = 2;
// A late answer is still heard until this long after the call; a notification that the service
// shows after its call was given up is closed at once, so no toast stays whose buttons do nothing.
inline constexpr std::chrono::minutes notifications_late_answer_limit{10};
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

// Queues Notify on the worker, in order: once fewer than `notifications_in_flight` calls are out,
// capabilities asked once per owner of the name, then `compose`, then the call. `done` runs once, on
// the worker. With `toast`, the notification's actions are heard.
void send_notification(ComposeNotify compose, NotificationDone done, std::optional<PendingToast> toast = {});

// How long a toast stays, as Notify's expire_timeout: a reminder until the user acts (0), every
// other the long duration (25 s) when it asks for it, else the service's default (-1).
inline constexpr std::int32_t toast_long_duration_ms = 25000;
std::int32_t toast_expiry_ms(const Toast& toast);

// The text escaped for a service that reads markup.
std::string escaped_markup(std::string_view text);

}  // namespace qv::platform::gtk
