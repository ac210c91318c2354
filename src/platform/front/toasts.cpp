// Notifications and toasts: the checks every backend relies on, and their texts cleaned.
#include <string>
#include <utility>

#include "base/text.hpp"
#include "platform/front/state.hpp"

namespace qv::platform {

using namespace front;

namespace {

// Gives the first rule broken, in the order below. It expects texts that show_toast has already
// cleaned, so a title with nothing left after cleaning counts as missing.
std::optional<Error> toast_refusal(const Toast& toast) {
  if (toast.app_id.empty()) return refused("Der Toast braucht eine Anwendungskennung.");
  if (toast.title.empty()) return refused("Der Toast braucht einen Titel.");
  if (toast.open_label.empty()) return refused("Der Toast braucht eine Beschriftung für den Klick.");
  for (const ToastAction& action : toast.actions) {
    // "default" is the key desktop notifications on Linux use for a click on the notification
    // itself, so a button carrying it could not be told apart from that click.
    if (action.label.empty() || action.arguments.empty() || action.arguments == "default") {
      return refused("Eine Schaltfläche des Toasts ist ungültig.");
    }
  }
  if (toast.image && !toast.image->file.is_absolute()) {
    return refused("Das Bild des Toasts braucht einen absoluten Pfad.");
  }
  // Written as a negated range so that NaN is refused too, since every comparison with it is
  // false. Both 0 and 1 are accepted.
  if (toast.progress && !(toast.progress->value >= 0 && toast.progress->value <= 1)) {
    return refused("Der Fortschritt des Toasts liegt nicht zwischen 0 und 1.");
  }
  return std::nullopt;
}

}  // namespace

std::string notification_text(std::string_view text, std::size_t limit) {
  // Control characters go first, so they do not use up any of the limit.
  return truncate_with_ellipsis(without_control_characters(text), limit);
}

Result show_notification(std::string_view title, std::string_view body, NotificationDone on_done) {
  // Cleaned before the call is reported, so the record, the check for an empty title and the
  // backend all see the same text.
  const std::string summary = notification_text(title, notification_summary_limit);
  return run_call<void>({"show_notification", "", summary}, [&]() -> Result {
    if (summary.empty()) return std::unexpected(refused("Die Benachrichtigung braucht einen Titel."));
    // An empty handler is replaced by one that does nothing, so the backend can call it without
    // testing it.
    if (!on_done) on_done = [](Result) {};
    return backend::show_notification(summary, notification_text(body, notification_body_limit), std::move(on_done));
  });
}

Result show_toast(Toast toast, ToastActivated on_activated, NotificationDone on_done) {
  toast.title = notification_text(toast.title, notification_summary_limit);
  toast.body = notification_text(toast.body, notification_body_limit);
  toast.subtitle = notification_text(toast.subtitle, notification_summary_limit);
  // A copy for the call's record, because the body moves `toast` away.
  const std::string title = toast.title;
  return run_call<void>({"show_toast", toast.app_id, title}, [&]() -> Result {
    if (auto refusal = toast_refusal(toast)) return std::unexpected(std::move(*refusal));
    if (!on_activated) on_activated = [](const std::string&) {};
    if (!on_done) on_done = [](Result) {};
    return backend::show_toast(std::move(toast), std::move(on_activated), std::move(on_done));
  });
}

}  // namespace qv::platform
