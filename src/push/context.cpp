#include "push/context.hpp"

#include <utility>

namespace qv {

std::expected<std::shared_ptr<PushContext>, Error> new_push_context(PushPlatform platform, SettingsStore& settings,
                                                                    PushContextOptions options) {
  auto push = QV_TRY(new_windows_push_state(options.service));
  auto context = std::make_shared<PushContext>();
  context->platform = std::move(platform);
  context->settings = &settings;
  context->service = std::move(options.service);
  context->clock = std::move(options.clock);
  context->polling = std::move(options.polling);
  context->push = std::move(push);
  context->passkey = std::make_shared<PasskeyLoginState>();
  context->tray_runtime = std::make_shared<NativeTrayRuntimeState>();
  context->self = context;
  return context;
}

std::expected<void, Error> show_windows_notification(PushContext& context, std::string_view title,
                                                     std::string_view body) {
  constexpr std::string_view failed = "Die Windows-Benachrichtigung konnte nicht angezeigt werden: ";
  if (!context.platform.show_notification) {
    return fail(ErrorKind::other, std::string(failed) + "Keine Benachrichtigungen verfügbar.");
  }
  auto shown = context.platform.show_notification(std::string(title), std::string(body));
  if (!shown) return fail(shown.error().kind, std::string(failed) + shown.error().message);
  return {};
}

bool spawn_push_task(PushContext& context, std::string name, std::function<void(std::stop_token)> body) {
  return spawn_task(context.tasks, std::move(name), std::move(body));
}

}  // namespace qv
