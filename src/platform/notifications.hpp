// Desktop notifications: plain ones and toasts with buttons.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace qv::platform {

// What the desktop's notification service made of a notification: success once it took it, else
// the failure (timeout when the service did not answer). Runs once, on a thread other than the main
// thread, or inside the call when the desktop answers at once (the headless one).
using NotificationDone = std::function<void(Result)>;

// Summaries and bodies (and a toast's subtitle) are cleaned before they are shown: ill-formed UTF-8
// repaired, NUL and every other control character but line feed and tab removed, and a longer text
// cut at the last character boundary within its limit, "…" appended.
inline constexpr std::size_t notification_summary_limit = 256;
inline constexpr std::size_t notification_body_limit = 4096;
std::string notification_text(std::string_view text, std::size_t limit);

// A plain desktop notification with a title (not empty once cleaned) and a body. From any thread;
// never waits for the desktop. The result says whether it was refused; only when it was not,
// `on_done` gets what the desktop's service answered.
[[nodiscard]] Result show_notification(std::string_view title, std::string_view body, NotificationDone on_done = {});

// ---------------------------------------------------------------- toasts

// A toast as the application builds it and every desktop draws it (the Windows toast schema's
// elements; the headless desktop writes it in that schema, platform/headless/toast_xml.hpp).

// `reminder` keeps the toast on screen until the user acts.
enum class ToastScenario { standard, reminder };

// A button of a toast: its label and the arguments its activation hands over.
struct ToastAction {
  std::string label;      // not empty
  std::string arguments;  // not empty, not "default"
  bool operator==(const ToastAction&) const = default;
};

struct ToastProgress {
  std::string title;
  float value = 0;  // 0 to 1
  std::string status;
  std::string value_text;
  bool operator==(const ToastProgress&) const = default;
};

// The application logo of the toast, not cropped to a circle.
struct ToastImage {
  std::filesystem::path file;  // absolute
  std::string alt_text;
  bool operator==(const ToastImage&) const = default;
};

struct Toast {
  std::string app_id;    // not empty
  std::string title;     // not empty
  std::string body;
  std::string subtitle;
  ToastScenario scenario = ToastScenario::standard;
  bool long_duration = true;
  std::string open_label;             // not empty: a click on the toast itself, where a desktop shows it
  std::vector<ToastAction> actions;   // in order
  std::optional<ToastImage> image;
  std::optional<ToastProgress> progress;
  std::optional<std::string> tag;     // set with the progress bar
  std::string launch;                 // arguments of a click on the toast itself: none
  bool operator==(const Toast&) const = default;
};

// Gets the arguments of the chosen action, or "" for a click on the toast itself.
using ToastActivated = std::function<void(const std::string& arguments)>;

// Shows a toast with buttons. From any thread; never waits for the desktop. The result says whether
// it was refused; only when it was not, `on_done` gets what the desktop's service answered: a desktop
// that cannot show buttons fails with not_found (the caller then shows a plain notification).
// `on_activated` runs at most once, on a thread that is neither the caller's nor the main thread, and
// never inside this call; once it has run, the toast is closed.
// At most `pending_toasts_limit` toasts await their activation: past it the oldest is closed on the
// desktop as its handler is dropped, so no button stays on screen that nothing hears. The bound is
// far above a burst of events in practice (hundreds); a handler should hold little.
inline constexpr std::size_t pending_toasts_limit = 4096;
[[nodiscard]] Result show_toast(Toast toast, ToastActivated on_activated, NotificationDone on_done = {});

}  // namespace qv::platform
