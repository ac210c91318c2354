/*
 * Assembles the shared context from the platform callbacks, settings and options, and gives the
 * push code its notification and task helpers. A notification's outcome reaches the caller through
 * one callback, whether the platform lacks the service, refuses the call or answers later.
 */
#include "push/context.hpp"

#include <utility>

#include "push/push_state.hpp"

namespace qv {

std::expected<std::shared_ptr<PushContext>, Error> new_push_context(PushPlatform platform, SettingsStore& settings,
                                                                    PushContextOptions options) {
  // Runs first because it can fail, and because it reads options.service before that is moved into
  // the context.
  auto push = QV_TRY(new_windows_push_state(options.service));
  auto context = std::make_shared<PushContext>();
  context->platform = std::move(platform);
  // Kept as a plain pointer, so the settings store must outlive the context.
  context->settings = &settings;
  context->service = std::move(options.service);
  context->clock = std::move(options.clock);
  context->polling = std::move(options.polling);
  context->file_writer = options.file_writer;
  context->push = std::move(push);
  context->passkey = std::make_shared<PasskeyLoginState>();
  context->tray_runtime = std::make_shared<NativeTrayRuntimeState>();
  // Set once the shared pointer exists; register_wns_channel takes its weak reference for the
  // received handler from here.
  context->self = context;
  return context;
}

void show_windows_notification(PushContext& context, std::string_view title, std::string_view body,
                               NotificationShown shown) {
  // An empty callback becomes one that does nothing, so report can call it unchecked.
  if (!shown) shown = [](std::expected<void, Error>) {};
  auto report = [shown = std::move(shown)](std::expected<void, Error> result) {
    constexpr std::string_view failed = "Die Windows-Benachrichtigung konnte nicht angezeigt werden: ";
    if (result) return shown({});
    shown(fail(result.error().kind, std::string(failed) + result.error().message));
  };
  if (!context.platform.show_notification) return report(fail(ErrorKind::other, "Keine Benachrichtigungen verfügbar."));
  // One of the two reports runs: the refusal here, or the desktop's answer.
  auto refused = context.platform.show_notification(std::string(title), std::string(body), report);
  if (!refused) report(std::unexpected(refused.error()));
}

bool spawn_push_task(PushContext& context, std::string name, std::function<void(std::stop_token)> body) {
  return spawn_task(context.tasks, std::move(name), std::move(body)).has_value();
}

}  // namespace qv
