// Push events as toasts: the kind of an event, the toast's content and XML, showing it with the
// plain notification as fallback, and what a click on it does.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "push/push_event.hpp"
#include "push/toast_content.hpp"

namespace qv {

struct PushContext;

inline constexpr std::string_view snooze_button_label = "In 15 Min. erinnern";
inline constexpr std::string_view toast_open_arguments = "open";
inline constexpr std::string_view toast_later_arguments = "later";
inline constexpr std::string_view toast_image_relative_path = "icons/128x128.png";
inline constexpr std::string_view toast_image_alt_text = "QuenToriva";

// By keywords in the trimmed, ASCII-lowered `event_type`, groups tried in order.
ToastKind classify_toast_kind(std::string_view event_type);

struct ToastKindTraits {
  std::string_view default_subtitle;
  std::string_view action_label;
  ToastSound sound;
  ToastScenario scenario;
};
ToastKindTraits toast_kind_traits(ToastKind kind);

// "ms-winsoundevent:Notification.IM" and the like; empty for the desktop's default sound.
std::string_view toast_sound_source(ToastSound sound);

// The progress value clamped to 0..1 (an infinite one too; NaN counts as 0).
float clamp_progress(float progress);
// The clamped value x 100 to the nearest whole number (ties to even): 0.426 gives 43.
int progress_percent(float clamped);
// progress_percent, then " %": "43 %".
std::string progress_percent_text(float clamped);

// The target a click opens: `target_path` trimmed, or "/" when that is empty.
std::string toast_target_path(const WindowsPushEvent& event);

// The logo: `icons/128x128.png` in the resource folder if it is a file, else in the current folder
// if it is a file there, else none.
std::optional<ToastImage> find_toast_image(const std::optional<std::filesystem::path>& resource_folder,
                                           const std::filesystem::path& current_folder);

// Everything the toast shows. The image is given only to a process without a package identity.
ToastContent make_toast_content(const WindowsPushEvent& event, std::string app_id, std::optional<ToastImage> image);

// A text fit for XML 1.0 character data and attribute values: ill-formed UTF-8 repaired, characters
// XML forbids removed, & < > " ' escaped.
std::string xml_escape(std::string_view text);

// "file:///..." of an absolute path, every byte but unreserved ones and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

// The toast in the Windows toast schema (generic template).
std::string render_toast_xml(const ToastContent& content);

// Shows the event as a toast (a click opens `target`), else as a plain notification. Fails only when
// both fail: "Erweiterte Windows-Benachrichtigung fehlgeschlagen: <toast>; Fallback fehlgeschlagen:
// <notification>".
std::expected<void, std::string> show_push_toast(PushContext& context, const WindowsPushEvent& event,
                                                 const std::string& target);

// A click on the toast: "later" snoozes the event (a failure is written), anything else opens the
// target in the main web view.
void on_toast_activated(PushContext& context, const WindowsPushEvent& event, const std::string& target,
                        const std::string& arguments);

}  // namespace qv
