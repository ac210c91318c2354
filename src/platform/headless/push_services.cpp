// Headless notifications and push channels: kept for the driver, each push step able to fail (the
// front's failure switches) or to stall until the driver releases it.
#include <thread>
#include <utility>

#include "base/thread.hpp"
#include "platform/headless/internal.hpp"

namespace qv::platform::headless_impl {
namespace {

// Waits while `operation` is held; returns at once otherwise.
void pass_hold(std::string_view operation) {
  // The caller must not hold Desktop::mutex, because this locks it and may sleep on `wake`. Each
  // push step therefore calls this before taking its own lock.
  Desktop& d = desktop();
  Lock held(d.mutex);
  const auto found = d.state.push_holds.find(operation);
  if (found == d.state.push_holds.end() || !found->second->on) return;
  // A copy of the pointer: hold_push_step erases the map entry when it turns the hold off, while
  // callers may still be asleep on it.
  const std::shared_ptr<PushHold> hold = found->second;
  ++hold->waiting;
  // Wakes wait_for_held_push_step, which watches `waiting`.
  d.wake.notify_all();
  d.wake.wait(held, [&] { return hold->dropped || hold->releases > 0; });
  // One release lets one caller through. A release given before anyone waits stays counted, so the
  // next caller passes without sleeping. A dropped hold lets everyone go and uses up no releases.
  if (!hold->dropped) --hold->releases;
  --hold->waiting;
}

Error no_channel(std::uint64_t id) {
  return {ErrorKind::not_found, "Den Push-Kanal " + std::to_string(id) + " gibt es nicht."};
}

// The pointer leads into a vector that grows with new channels, so use it under the same lock and
// before the next push_back.
headless::PushChannelState* logged(State& s, std::uint64_t id) {
  for (auto& entry : s.push_channel_log) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

}  // namespace
}  // namespace qv::platform::headless_impl

namespace qv::platform::backend {

using namespace headless_impl;

Result show_notification(std::string_view title, std::string_view body, NotificationDone on_done) {
  {
    Lock held(desktop().mutex);
    if (desktop().state.recording) desktop().state.notifications.push_back({std::string(title), std::string(body)});
  }
  // Called after the lock is let go, so the callback can use the desktop itself. It has run by the
  // time show_notification returns.
  on_done({});
  return {};
}

std::expected<PushChannelRequest, Error> request_push_channel() {
  pass_hold("request_push_channel");
  Lock held(desktop().mutex);
  State& s = desktop().state;
  // Requests, channels and handler registrations share this counter, so no id stands for two of
  // them. Counting from 0, the first request gets 1, its channel 2 and that channel's first
  // handler 3.
  const std::uint64_t id = ++s.last_push_id;
  s.push_requests.insert(id);
  return PushChannelRequest{id};
}

std::expected<PushChannel, Error> push_channel_wait(PushChannelRequest request) {
  pass_hold("push_channel_wait");
  Lock held(desktop().mutex);
  State& s = desktop().state;
  // Erasing uses the request up: a second wait with the same id gets not_found, like an id that
  // was never given out.
  if (s.push_requests.erase(request.id) == 0) {
    return fail(ErrorKind::not_found, "Die Push-Kanal-Anfrage " + std::to_string(request.id) + " gibt es nicht.");
  }
  const std::uint64_t id = ++s.last_push_id;
  std::string uri = "https://" + s.product.push_channel_host + "/channel/" + std::to_string(id);
  // The log copies `uri` here before the next line moves it into the open channel; the other order
  // would log a moved-from string.
  s.push_channel_log.push_back({id, uri, 0, false});
  s.push_channels.emplace(id, PushChannelEntry{std::move(uri), {}});
  return PushChannel{id};
}

std::expected<std::string, Error> push_channel_uri(PushChannel channel) {
  pass_hold("push_channel_uri");
  Lock held(desktop().mutex);
  // A closed channel has left this map, so it gets the same not_found as an unknown id, although
  // the log still lists it.
  const auto found = desktop().state.push_channels.find(channel.id);
  if (found == desktop().state.push_channels.end()) return std::unexpected(no_channel(channel.id));
  return found->second.uri;
}

std::expected<std::uint64_t, Error> push_channel_add_received_handler(PushChannel channel,
                                                                      std::function<void()> on_received) {
  pass_hold("push_channel_add_received_handler");
  Lock held(desktop().mutex);
  State& s = desktop().state;
  const auto found = s.push_channels.find(channel.id);
  if (found == s.push_channels.end()) return std::unexpected(no_channel(channel.id));
  const std::uint64_t registration = ++s.last_push_id;
  // Shared, so that deliver_push_notification can copy the pointer under the lock and call the
  // handler after letting go of it.
  found->second.handlers.emplace(registration, std::make_shared<std::function<void()>>(std::move(on_received)));
  // The log holds its own count, so it has to follow each change to the handlers.
  if (auto* entry = logged(s, channel.id)) entry->handlers = found->second.handlers.size();
  return registration;
}

Result push_channel_remove_received_handler(PushChannel channel, std::uint64_t registration) {
  pass_hold("push_channel_remove_received_handler");
  std::shared_ptr<std::function<void()>> removed;  // goes outside the lock
  Lock held(desktop().mutex);
  State& s = desktop().state;
  const auto found = s.push_channels.find(channel.id);
  if (found == s.push_channels.end()) return std::unexpected(no_channel(channel.id));
  // Registrations are looked up within the given channel; one made on another channel is not found
  // here.
  const auto handler = found->second.handlers.find(registration);
  if (handler == found->second.handlers.end()) {
    return fail(ErrorKind::not_found, "Die Registrierung " + std::to_string(registration) + " gibt es nicht.");
  }
  // Moved out before the erase so that the function's destructor runs after the unlock. A delivery
  // that has already copied the pointer still calls this handler.
  removed = std::move(handler->second);
  found->second.handlers.erase(handler);
  if (auto* entry = logged(s, channel.id)) entry->handlers = found->second.handlers.size();
  held.unlock();
  return {};
}

Result push_channel_close(PushChannel channel) {
  pass_hold("push_channel_close");
  PushChannelEntry closed;  // its handlers go outside the lock
  Lock held(desktop().mutex);
  State& s = desktop().state;
  const auto found = s.push_channels.find(channel.id);
  if (found == s.push_channels.end()) return std::unexpected(no_channel(channel.id));
  // Takes the handlers along, so erasing the entry destroys none of them under the lock. `closed`
  // is declared before `held` and thus also outlives it.
  closed = std::move(found->second);
  s.push_channels.erase(found);
  if (auto* entry = logged(s, channel.id)) entry->closed = true;
  held.unlock();
  return {};
}

}  // namespace qv::platform::backend

namespace qv::platform::headless {

using namespace headless_impl;

std::vector<ShownNotification> notifications() {
  Lock held(desktop().mutex);
  return desktop().state.notifications;
}

void hold_push_step(std::string_view operation, bool hold) {
  Lock held(desktop().mutex);
  auto& holds = desktop().state.push_holds;
  const auto found = holds.find(operation);
  if (hold) {
    // A hold that is already on stays as it is, with its waiting callers and unused releases. A
    // new one starts with both counts at zero.
    if (found == holds.end() || !found->second->on) holds.insert_or_assign(std::string(operation), std::make_shared<PushHold>());
    return;
  }
  if (found == holds.end()) return;
  found->second->on = false;
  // Sleeping callers hold their own pointer to this object and see the flag there, even after the
  // erase. Turning the hold on again later makes a new object, so it cannot stop them.
  found->second->dropped = true;
  holds.erase(found);
  desktop().wake.notify_all();
}

bool wait_for_held_push_step(std::string_view operation, std::chrono::milliseconds timeout) {
  Lock held(desktop().mutex);
  return desktop().wake.wait_for(held, timeout, [&] {
    const auto found = desktop().state.push_holds.find(operation);
    // A released caller counts in `waiting` until it wakes, so the two counts are compared. With
    // one caller waiting, 1 > 0 is true; after its release 1 > 1 is false, until a second caller
    // makes it 2 > 1. On timeout the result is false.
    return found != desktop().state.push_holds.end() && found->second->waiting > found->second->releases;
  });
}

void release_push_step(std::string_view operation) {
  Lock held(desktop().mutex);
  const auto found = desktop().state.push_holds.find(operation);
  if (found == desktop().state.push_holds.end()) return;
  ++found->second->releases;
  // Wakes everyone, since callers of other steps and the driver sleep on the same condition
  // variable and a single wake-up could reach the wrong one.
  desktop().wake.notify_all();
}

std::vector<PushChannelState> push_channels() {
  Lock held(desktop().mutex);
  return desktop().state.push_channel_log;
}

std::size_t deliver_push_notification(std::uint64_t channel) {
  std::vector<std::shared_ptr<std::function<void()>>> handlers;
  {
    Lock held(desktop().mutex);
    const auto found = desktop().state.push_channels.find(channel);
    if (found == desktop().state.push_channels.end()) return 0;
    // The map is ordered by registration, and those ids rise, so handlers run in the order they
    // were added.
    for (const auto& [registration, handler] : found->second.handlers) handlers.push_back(handler);
  }
  // The handlers run on another thread without the lock. Capturing the local vector by reference
  // works because of the join below, which also means that every handler has finished when this
  // returns.
  std::thread delivery([&handlers] {
    for (const auto& handler : handlers) run_guarded("Push-Kanal", *handler);
  });
  delivery.join();
  return handlers.size();
}

}  // namespace qv::platform::headless
