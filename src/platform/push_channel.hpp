// The desktop's push service.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "platform/types.hpp"

namespace qv::platform {

// A channel of the desktop's push service for this application; only a process with package
// identity has one (request_push_channel fails with not_found otherwise). The handles name what the
// backend keeps: one that is let go of without push_channel_close stays open. Every call from any
// thread; an unknown or closed handle gives not_found.
struct PushChannelRequest {
  std::uint64_t id = 0;
};
struct PushChannel {
  std::uint64_t id = 0;
};
// Asks for the channel; its making is awaited with push_channel_wait (once per request).
[[nodiscard]] std::expected<PushChannelRequest, Error> request_push_channel();
// Blocks until the push service has made the channel or failed.
[[nodiscard]] std::expected<PushChannel, Error> push_channel_wait(PushChannelRequest request);
[[nodiscard]] std::expected<std::string, Error> push_channel_uri(PushChannel channel);
// `on_received` runs on a thread of the push service for every notification until it is removed;
// the result is its registration.
[[nodiscard]] std::expected<std::uint64_t, Error> push_channel_add_received_handler(PushChannel channel,
                                                                      std::function<void()> on_received);
[[nodiscard]] Result push_channel_remove_received_handler(PushChannel channel, std::uint64_t registration);
// Closes the channel; its handlers are no longer called.
[[nodiscard]] Result push_channel_close(PushChannel channel);

}  // namespace qv::platform
