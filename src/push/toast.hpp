// Push events as toasts: the kind of an event, the toast it becomes, showing it with the plain
// notification as fallback, and what a click on it does.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>
#include <string>
#include <string_view>

#include "push/push_event.hpp"
#include "platform/notifications.hpp"

namespace qv {

struct PushContext;

enum class ToastKind { arena, message, learning, achievement, security, update, other };

inline constexpr std::string_view snooze_button_label = "In 15 Min. erinnern";
inline constexpr std::string_view toast_open_arguments = "open";
inline constexpr std::string_view toast_open_label = "Öffnen";
inline constexpr std::string_view toast_later_arguments = "later";
inline constexpr std::string_view toast_image_relative_path = "icons/128x128.png";
inline constexpr std::string_view toast_image_alt_text = "QuenToriva";

// By keywords in the trimmed, ASCII-lowered `event_type`, groups tried in order.
ToastKind classify_toast_kind(std::string_view event_type);

struct ToastKindTraits {
  std::string_view default_subtitle;
  std::string_view action_label;
  platform::ToastScenario scenario;
};
ToastKindTraits toast_kind_traits(ToastKind kind);

// The progress value clamped to 0..1 (an infinite one too; NaN counts as 0).
float clamp_progress(float progress);
// The clamped value x 100 to the nearest whole number (ties to even): 0.426 gives 43.
int progress_percent(float clamped);
// progress_percent, then " %": "43 %".
std::string progress_percent_text(float clamped);

// A text as a toast shows it: control characters removed (as every desktop does), then trimmed. An
// event whose title or body is empty so is never shown.
std::string shown_toast_text(std::string_view text);

// The target a click opens: `target_path` trimmed, or "/" when that is empty.
std::string toast_target_path(const WindowsPushEvent& event);

// The logo: `icons/128x128.png` in the resource folder if it is a file, else in the current folder
// if it is a file there, else none.
std::optional<platform::ToastImage> find_toast_image(const std::optional<std::filesystem::path>& resource_folder,
                                                     const std::filesystem::path& current_folder);

// Everything the toast shows. The image is given only to a process without a package identity.
platform::Toast make_toast_content(const WindowsPushEvent& event, std::string app_id,
                                   std::optional<platform::ToastImage> image);

// Whether an event was shown, as toast or as notification; else the message.
using PushShown = std::function<void(std::expected<void, std::string>)>;

// Shows the event as a toast (a click opens `target`), else as a plain notification, never waiting
// for the desktop. `shown` runs once (inside the call when the desktop answers at once); it fails
// only when both fail: "Erweiterte Windows-Benachrichtigung fehlgeschlagen: <toast>; Fallback
// fehlgeschlagen: <notification>".
void show_push_toast(PushContext& context, const WindowsPushEvent& event, const std::string& target,
                     PushShown shown);

// A click on the toast: "later" snoozes the event (a failure is written), anything else opens the
// target in the main web view.
void on_toast_activated(PushContext& context, const WindowsPushEvent& event, const std::string& target,
                        const std::string& arguments);

}  // namespace qv
