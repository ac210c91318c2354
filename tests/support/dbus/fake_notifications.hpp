// A desktop notification service for tests: owns org.freedesktop.Notifications on the session bus
// (the private bus of dbus-run-session) from a thread of its own and records every Notify call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

struct ReceivedNotification {
  std::uint32_t id = 0;
  std::string application;
  std::string icon;  // the app_icon argument
  std::string summary;
  std::string body;
  std::vector<std::string> actions;  // key, label, key, label ...
  std::string image_path;            // the hint "image-path"
  std::string desktop_entry;
  std::optional<std::int32_t> value;  // the hint "value"
  std::int32_t expire_timeout = -1;
};

// How the service answers calls: at once, after a delay (on its own loop, so calls overlap), one at a
// time with a delay each (as dunst works through a burst: the n-th call waits for the n-1 before
// it), or never (it holds its name and stays silent, as a hung service does).
enum class Answering { at_once, slow, one_at_a_time, never };

struct FakeNotificationService {
  // Waits until the name is owned; `ready()` tells whether that worked. A later service takes the
  // name over, as a restarted one does.
  FakeNotificationService(std::vector<std::string> capabilities = {"body"});
  ~FakeNotificationService();
  FakeNotificationService(const FakeNotificationService&) = delete;
  FakeNotificationService& operator=(const FakeNotificationService&) = delete;

  // The service ends: it gives up its name and leaves the bus, as a service that exits.
  void stop();
  // Gives up the name but stays on the bus, still holding what it never answered; returns once the
  // bus has released it.
  void release_name();
  bool ready() const;
  std::vector<ReceivedNotification> received() const;
  // Waits until at least `count` notifications came; false on timeout.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) const;
  // What GetCapabilities answers from now on.
  void set_capabilities(std::vector<std::string> capabilities);
  // How calls are answered from now on; `delay` for slow and one_at_a_time.
  void set_answering(Answering answering, std::chrono::milliseconds delay = {});
  // How many calls of `method` came, answered or not.
  std::size_t calls(const std::string& method) const;
  // Waits until at least `count` calls of `method` came; false on timeout.
  bool wait_for_calls(const std::string& method, std::size_t count, std::chrono::milliseconds timeout) const;
  // The ids CloseNotification was called with, in order.
  std::vector<std::uint32_t> closed() const;
  // The user chooses the action `key` of notification `id`: ActionInvoked, then NotificationClosed
  // (reason 2), sent by the service. Returns once both are sent.
  void invoke_action(std::uint32_t id, const std::string& key);
  // The same signals from another connection on the bus, which no client may trust.
  void forge_action(std::uint32_t id, const std::string& key);

  struct Loop;
  std::unique_ptr<Loop> loop;
};

}  // namespace qv::test
