// Everything the login, push and tray code reaches: the desktop's callables, the settings store,
// the managed states, the clock and the background tasks.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/tasks.hpp"
#include "push/login.hpp"
#include "push/polling.hpp"
#include "push/push_platform.hpp"
#include "push/push_state.hpp"
#include "push/service_call.hpp"
#include "push/tray_status.hpp"
#include "shell/settings_store.hpp"

namespace qv {

struct PushContext {
  PushPlatform platform;
  SettingsStore* settings = nullptr;
  PushServiceOptions service;
  Clock clock;
  std::shared_ptr<WindowsPushState> push;
  std::shared_ptr<PasskeyLoginState> passkey;
  std::shared_ptr<NativeTrayRuntimeState> tray_runtime;
  Guarded<std::shared_ptr<TrayStatusMenuItems>> tray_items;  // null until the tray menu exists
  std::weak_ptr<PushContext> self;  // for callbacks of the desktop that may come late
  PushPollingOptions polling;        // how the program's polling loop waits
  TaskGroup tasks;  // its tasks end before anything above goes
  TaskGroup loops;  // last: the polling loop, which may start tasks, ends first
};

struct PushContextOptions {
  PushServiceOptions service;
  Clock clock = steady_clock_source();
  PushPollingOptions polling{};
};

// Builds the states (the push client included); fails only when the client cannot be built.
std::expected<std::shared_ptr<PushContext>, Error> new_push_context(PushPlatform platform, SettingsStore& settings,
                                                                    PushContextOptions options = {});

// A plain desktop notification, never waited for. `shown` gets success, or the failure as "Die
// Windows-Benachrichtigung konnte nicht angezeigt werden: <error>" (once; inside the call when the
// desktop refuses or answers at once).
void show_windows_notification(PushContext& context, std::string_view title, std::string_view body,
                               NotificationShown shown = {});

// Starts a task of the context; false when it could not start.
bool spawn_push_task(PushContext& context, std::string name, std::function<void(std::stop_token)> body);

}  // namespace qv
