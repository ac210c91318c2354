/*
 * Runs each task on its own thread and keeps the bookkeeping under the group's mutex. spawn_task
 * adds an entry and starts the thread, the thread marks its entry done as it ends, and a later
 * spawn or stop_tasks joins it. Once set, stopped is not cleared, so a stopped group takes no new
 * tasks.
 */
#include "base/tasks.hpp"

#include <vector>

#include "base/thread.hpp"

namespace qv {

TaskGroup::~TaskGroup() { stop_tasks(*this); }

std::expected<void, std::string> spawn_task(TaskGroup& group, std::string name,
                                            std::function<void(std::stop_token)> body) {
  std::lock_guard held(group.mutex);
  if (group.stopped) return std::unexpected(std::string("Die Aufgaben sind beendet."));
  // Finished threads are joined here; they no longer need the lock.
  std::erase_if(group.entries, [](TaskGroup::Entry& entry) { return entry.done; });
  auto entry = group.entries.emplace(group.entries.end());
  auto thread = spawn_thread(std::move(name), [&group, entry, body = std::move(body)](std::stop_token stop) {
    // The marking sits in a destructor so that it also happens when an exception unwinds out of
    // body.
    struct Finish {
      TaskGroup& group;
      std::list<TaskGroup::Entry>::iterator entry;
      ~Finish() {
        {
          std::lock_guard done(group.mutex);
          entry->done = true;
          --group.running;
        }
        group.changed.notify_all();
      }
    } finish{group, entry};
    body(stop);
  });
  if (!thread) {
    group.entries.erase(entry);
    return std::unexpected(std::move(thread.error()));
  }
  // The new thread cannot count itself down before this line, since Finish needs the mutex held
  // here.
  ++group.running;
  entry->thread = std::move(*thread);
  return {};
}

bool wait_tasks_idle(TaskGroup& group, std::chrono::milliseconds timeout) {
  std::unique_lock held(group.mutex);
  return group.changed.wait_for(held, timeout, [&] { return group.running == 0; });
}

void stop_tasks(TaskGroup& group) {
  std::list<TaskGroup::Entry> entries;
  {
    std::lock_guard held(group.mutex);
    group.stopped = true;
    for (auto& entry : group.entries) entry.thread.request_stop();
    // Swapping lists keeps iterators valid, so Finish can still mark its entry. The joins come
    // after the mutex is released, because a finishing task has to take it.
    entries.swap(group.entries);
  }
  for (auto& entry : entries) {
    if (entry.thread.joinable()) entry.thread.join();
  }
}

}  // namespace qv
