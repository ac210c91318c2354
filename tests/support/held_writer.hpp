// A file writer held in its next write until the test lets it go, and jobs that record that they ran
// and on which thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/background_writer.hpp"

namespace qv::test {

struct HeldWriter {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;   // a write has reached the hold
  bool released = false;  // writes pass
  std::vector<std::string> ran;
  std::vector<std::thread::id> threads;

  // Options whose writes wait at the hold until release().
  BackgroundWriterOptions options() {
    BackgroundWriterOptions options;
    options.before_write = [this](std::string_view) {
      std::unique_lock<std::mutex> held(mutex);
      entered = true;
      changed.notify_all();
      changed.wait(held, [&] { return released; });
    };
    return options;
  }
  // A job that records its name and thread.
  std::function<void()> job(std::string name) {
    return [this, name = std::move(name)] {
      std::lock_guard<std::mutex> held(mutex);
      ran.push_back(name);
      threads.push_back(std::this_thread::get_id());
    };
  }
  // Waits (bounded) until a write has reached the hold.
  bool wait_until_entered() {
    std::unique_lock<std::mutex> held(mutex);
    return changed.wait_for(held, std::chrono::seconds(30), [&] { return entered; });
  }
  void release() {
    std::lock_guard<std::mutex> held(mutex);
    released = true;
    changed.notify_all();
  }
  std::vector<std::string> ran_jobs() {
    std::lock_guard<std::mutex> held(mutex);
    return ran;
  }
};

}  // namespace qv::test
