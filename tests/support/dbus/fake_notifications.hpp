// A desktop notification service for tests: owns org.freedesktop.Notifications on the session bus
// (the private bus of dbus-run-session) from a thread of its own and records every Notify call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

struct ReceivedNotification {
  std::string application;
  std::string summary;
  std::string body;
};

struct FakeNotificationService {
  // Waits until the name is owned; `ready()` tells whether that worked.
  FakeNotificationService();
  ~FakeNotificationService();
  FakeNotificationService(const FakeNotificationService&) = delete;
  FakeNotificationService& operator=(const FakeNotificationService&) = delete;

  bool ready() const;
  std::vector<ReceivedNotification> received() const;
  // Waits until at least `count` notifications came; false on timeout.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) const;

  struct Loop;
  std::unique_ptr<Loop> loop;
};

}  // namespace qv::test
