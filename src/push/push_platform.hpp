// What the login, push and tray code needs of the desktop, as a record of callables that the
// application fills from the platform layer (and tests fill with their own). No call may throw.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/url.hpp"
#include "platform/notifications.hpp"

namespace qv {

// One push channel of the desktop's push service. Dropping the last handle lets go of the channel
// without closing it.
struct PushChannel {
  // The channel's address as the push service gave it.
  std::function<std::expected<std::string, Error>()> uri;
  // Installs the handler called (on a thread of the push service) for every notification; gives
  // the registration that removes it again.
  std::function<std::expected<std::uint64_t, Error>(std::function<void()> on_received)> add_received_handler;
  std::function<std::expected<void, Error>(std::uint64_t registration)> remove_received_handler;
  std::function<std::expected<void, Error>()> close;
};

// A channel asked for and not yet made: `wait` blocks until the push service made it or failed.
struct PendingPushChannel {
  std::function<std::expected<std::shared_ptr<PushChannel>, Error>()> wait;
};

// What the desktop made of a notification or toast that it did not refuse: runs once, on any thread
// (inside the call when the desktop answers at once).
using NotificationShown = std::function<void(std::expected<void, Error>)>;

struct PushPlatform {
  // Opens the address in the default browser.
  std::function<std::expected<void, Error>(const Url& address)> open_in_browser;
  // A plain desktop notification with a title and a body; never waits for the desktop. A refusal is
  // returned, anything else reaches `shown`.
  std::function<std::expected<void, Error>(const std::string& title, const std::string& body, NotificationShown shown)>
      show_notification;
  // Unminimises, shows and focuses the main window; failures are ignored. Any thread.
  std::function<void()> show_main_window;
  // Navigates the web view "main"; fails with not_found when there is none.
  std::function<std::expected<void, Error>(const Url& address)> navigate_main_webview;
  // Evaluates a script in the web view "main" (fire and forget); not_found when there is none.
  std::function<std::expected<void, Error>(const std::string& script)> evaluate_in_main;
  // The package identity's application user model id; none without one.
  std::function<std::optional<std::string>()> app_user_model_id;
  // The German label of the execution mode.
  std::function<std::string()> execution_mode_label;
  // The desktop framework's name in lower case, as the page script writes it.
  std::function<std::string()> runtime_name;
  // Asks the push service for a channel of this application.
  std::function<std::expected<PendingPushChannel, Error>()> request_push_channel;
  // Shows the toast; never waits for the desktop. A refusal is returned, anything else reaches
  // `shown`. `on_activated` runs on a thread other than the caller's, never inside this call.
  std::function<std::expected<void, Error>(const platform::Toast& toast, platform::ToastActivated on_activated,
                                           NotificationShown shown)>
      show_toast;
  // The application's resource folder; none when unknown.
  std::function<std::optional<std::filesystem::path>()> resource_folder;
  // Shows the main window, makes the main tab active and opens the internal path there (queued to
  // the main thread); a path that is no internal path is refused with its message. Any thread.
  std::function<void(const std::string& path)> navigate_main_to_internal_path;
};

}  // namespace qv
