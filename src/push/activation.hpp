// The push exchange (the page's code for a session token) and the activation of a push channel.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/url.hpp"
#include "push/context.hpp"
#include "push/service_call.hpp"

namespace qv {

inline constexpr std::string_view push_activation_failed_title = "Windows-Benachrichtigungen nicht aktiviert";

// 24 to 512 bytes of ASCII letters, digits, '-' and '_'.
bool is_valid_push_token(std::string_view token);

// A push channel address: "https://", then a host of [a-z0-9.-] that ends at the first "/", "?" or
// "#" (or the end), has no empty label, and is `host` or a subdomain of it.
bool is_push_channel_address(std::string_view address, std::string_view host);

// The route "/windows-app/push/callback/": checks code and state and starts the activation unless
// a session exists or an activation runs. Main thread; never answers the page.
void handle_push_callback(PushContext& context, const Url& address);

// The activation task: the activation, its failure written and notified, the running flag cleared.
void run_push_activation(PushContext& context, const std::string& code, const std::string& state);

// Exchanges code and state for the session token and, with a package identity, sets up the channel.
[[nodiscard]] std::expected<void, std::string> activate_windows_push(PushContext& context, const std::string& code,
                                                       const std::string& state);

// The handler installed on the push channel, called on the push service's thread: `on_received`
// while the context lives; an exception it lets escape goes to the fault hook.
std::function<void()> push_received_handler(std::weak_ptr<PushContext> context,
                                            void (*on_received)(PushContext&));

// Opens the push channel, registers its address with the service and installs the handler. Every
// failure after the channel exists removes the handler (when installed) and closes the channel.
[[nodiscard]] std::expected<void, ServiceFailure> register_wns_channel(PushContext& context, const std::string& token);

}  // namespace qv
