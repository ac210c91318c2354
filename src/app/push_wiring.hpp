// The login, push and tray-status code joined to the desktop and the application: its callables
// filled from the platform layer, its context kept in the application, and its end at exit.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "platform/notifications.hpp"
#include "push/context.hpp"
#include "push/push_platform.hpp"

namespace qv {

struct App;

// The toast on the desktop (PushPlatform::show_toast).
[[nodiscard]] std::expected<void, Error> show_platform_toast(const platform::Toast& toast, platform::ToastActivated on_activated,
                                               NotificationShown shown);

// The folder of the running program, where its resources lie; none when unknown.
std::optional<std::filesystem::path> program_resource_folder();

// The push code's desktop: the opener, notifications, the main window and its web view, the package
// identity and the push channel, each through the platform layer.
PushPlatform push_platform_for(App& app);

// Builds the push context with its HTTP client and shares its states with the application; fails
// only when the client cannot be built.
[[nodiscard]] std::expected<void, Error> assemble_push(App& app, PushContextOptions options = {});

// The exit sequence's push steps: stops the push client's requests in flight, closes the push
// channel, then stops and joins the polling loop and every push task while the states they use
// still exist. Safe to call more than once.
void stop_push(App& app);


}  // namespace qv
