// Plain notifications through the desktop's notification service, and the push channel, which Linux
// does not have.
#include <gio/gio.h>

#include <string>

#include "platform/gtk/internal.hpp"
#include "platform/gtk/notification_service.hpp"

namespace qv::platform::backend {

using namespace gtk;

Result show_notification(std::string_view title, std::string_view body, NotificationDone on_done) {
  send_notification(
      [summary = std::string(title), body = std::string(body)](
          const NotificationCapabilities& capabilities) -> std::expected<GVariant*, Error> {
        const std::string text = capabilities.body_markup ? escaped_markup(body) : body;
        const Product named = product();
        const std::string& application = named.name;
        const std::string& entry = named.app_identifier;
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(entry.c_str()));
        // The icon by name too, for services that do not read the desktop entry.
        return g_variant_new("(susssasa{sv}i)", application.c_str(), 0u, entry.c_str(), summary.c_str(),
                             text.c_str(), &actions, &hints, -1);
      },
      std::move(on_done));
  return {};
}

// The front asks only with a package identity, which no process has on Linux.
namespace {
Error no_push_channel() { return {ErrorKind::not_found, "Unter Linux gibt es keinen Push-Kanal."}; }
}  // namespace

std::expected<PushChannelRequest, Error> request_push_channel() { return std::unexpected(no_push_channel()); }
std::expected<PushChannel, Error> push_channel_wait(PushChannelRequest) { return std::unexpected(no_push_channel()); }
std::expected<std::string, Error> push_channel_uri(PushChannel) { return std::unexpected(no_push_channel()); }
std::expected<std::uint64_t, Error> push_channel_add_received_handler(PushChannel, std::function<void()>) {
  return std::unexpected(no_push_channel());
}
Result push_channel_remove_received_handler(PushChannel, std::uint64_t) { return std::unexpected(no_push_channel()); }
Result push_channel_close(PushChannel) { return std::unexpected(no_push_channel()); }

}  // namespace qv::platform::backend
