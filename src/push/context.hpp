// The context of the login, push and tray code (its record is in states.hpp): how it is made, and
// the two services every unit uses, the plain notification and the background tasks.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "push/push_platform.hpp"
#include "push/states.hpp"
#include "shell/settings_store.hpp"

namespace qv {

inline constexpr std::string_view push_line_prefix = "QuenToriva Windows-Push: ";

struct PushContextOptions {
  PushServiceOptions service;
  Clock clock = steady_clock_source();
  PushPollingOptions polling{};
  BackgroundWriter* file_writer = nullptr;  // outlives the context's use; none: the snooze list is written at once
};

// Builds the states (the push client included); fails only when the client cannot be built.
[[nodiscard]] std::expected<std::shared_ptr<PushContext>, Error> new_push_context(PushPlatform platform, SettingsStore& settings,
                                                                    PushContextOptions options = {});

// A plain desktop notification, never waited for. `shown` gets success, or the failure as "Die
// Windows-Benachrichtigung konnte nicht angezeigt werden: <error>" (once; inside the call when the
// desktop refuses or answers at once).
void show_windows_notification(PushContext& context, std::string_view title, std::string_view body,
                               NotificationShown shown = {});

// Starts a task of the context; false when it could not start.
bool spawn_push_task(PushContext& context, std::string name, std::function<void(std::stop_token)> body);

}  // namespace qv
