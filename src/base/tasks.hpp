// Background tasks: each runs on a named thread of its own with a stop token. The group stops and
// joins every task when it ends, so the states its tasks use must outlive it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace qv {

struct TaskGroup {
  struct Entry {
    std::jthread thread;
    bool done = false;
  };

  TaskGroup() = default;
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  std::mutex mutex;
  std::condition_variable changed;
  std::list<Entry> entries;
  std::size_t running = 0;
  bool stopped = false;
};

// Starts `body` on a thread of its own; a fault in it goes to the fault handler. Fails, with a German
// reason, when the group was stopped or no thread could be started (the body then never runs).
[[nodiscard]] std::expected<void, std::string> spawn_task(TaskGroup& group, std::string name,
                                            std::function<void(std::stop_token)> body);

// Waits until no task of the group runs; false when `timeout` ran out first.
bool wait_tasks_idle(TaskGroup& group, std::chrono::milliseconds timeout);

// Asks every task to stop and joins them all; later spawns are refused.
void stop_tasks(TaskGroup& group);

}  // namespace qv
