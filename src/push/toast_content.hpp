// What a push toast shows, as plain data: the desktop draws it (and the Windows toast XML is
// rendered from it). No dependency beyond the standard library, so the platform layer can take it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

enum class ToastKind { arena, message, learning, achievement, security, update, other };

// `system_default`: the toast names no sound and the desktop plays its usual one.
enum class ToastSound { system_default, im, reminder, sms };

// `reminder` keeps the toast on screen until the user acts.
enum class ToastScenario { standard, reminder };

struct ToastButton {
  std::string label;
  std::string arguments;  // handed to the activation when chosen
  bool operator==(const ToastButton&) const = default;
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

struct ToastContent {
  std::string app_id;
  ToastKind kind = ToastKind::other;
  std::string title;     // trimmed
  std::string body;      // trimmed
  std::string subtitle;  // the event's or the kind's
  ToastSound sound = ToastSound::system_default;
  ToastScenario scenario = ToastScenario::standard;
  bool long_duration = true;
  std::vector<ToastButton> buttons;  // in order; the action button first
  std::optional<ToastImage> image;
  std::optional<ToastProgress> progress;
  std::optional<std::string> tag;  // set with the progress bar
  std::string launch;              // arguments of a click on the toast itself: none
  bool operator==(const ToastContent&) const = default;
};

// Called once the user chose a button ("open", "later") or clicked the toast itself (""; also for
// arguments that cannot be read).
using ToastActivation = std::function<void(const std::string& arguments)>;

}  // namespace qv
