/*
 * Runs queued jobs one after another on a single thread, outside the lock, so callers can go on
 * queueing while a job runs. One mutex guards the queue and the two flags, and one condition
 * variable serves both the writer waiting for work and callers waiting for quiet. Once the writer
 * has finished, a job runs on the thread that brings it.
 */
#include "base/background_writer.hpp"

#include <algorithm>

#include "base/output.hpp"
#include "base/thread.hpp"

namespace qv {
namespace {

void writer_loop(BackgroundWriter& writer, std::stop_token stop) {
  std::unique_lock<std::mutex> held(writer.mutex);
  for (;;) {
    writer.changed.wait(held, [&] { return !writer.waiting.empty() || stop.stop_requested(); });
    // Stopping still runs what waits: the exit loses nothing.
    if (writer.waiting.empty()) {
      // Set under the same lock that saw the queue empty, so no job can be queued after the loop
      // has ended.
      writer.finished = true;
      writer.changed.notify_all();
      return;
    }
    auto [slot, job] = std::move(writer.waiting.front());
    writer.waiting.erase(writer.waiting.begin());
    // Marks the job as under way once it has left the queue; otherwise wait_for_writes would
    // return too early.
    writer.running_job = true;
    held.unlock();
    if (writer.options.before_write) writer.options.before_write(slot);
    job();
    held.lock();
    writer.running_job = false;
    writer.changed.notify_all();
  }
}

}  // namespace

BackgroundWriter::BackgroundWriter(BackgroundWriterOptions given) : options(std::move(given)) {
  auto started = spawn_thread("qv-writer", [this](std::stop_token stop) { writer_loop(*this, stop); });
  if (started) {
    thread = std::move(*started);
  } else {
    err_line("QuenToriva: " + started.error());
    finished = true;
  }
}

BackgroundWriter::~BackgroundWriter() { finish_writes(*this); }

void queue_write(BackgroundWriter& writer, std::string_view slot, std::function<void()> job) {
  {
    std::lock_guard<std::mutex> held(writer.mutex);
    if (!writer.finished) {
      auto found = std::ranges::find(writer.waiting, slot, [](const auto& entry) -> std::string_view { return entry.first; });
      if (found != writer.waiting.end()) {
        // The new job keeps the old one's place: with a and b waiting, a new a still runs before
        // b. A job already running has left the queue, so it is not replaced and the new one runs
        // after it.
        found->second = std::move(job);
      } else {
        writer.waiting.emplace_back(std::string(slot), std::move(job));
      }
      writer.changed.notify_all();
      return;
    }
  }
  job();
}

void wait_for_writes(BackgroundWriter& writer) {
  std::unique_lock<std::mutex> held(writer.mutex);
  writer.changed.wait(held, [&] { return writer.finished || (writer.waiting.empty() && !writer.running_job); });
}

void finish_writes(BackgroundWriter& writer) {
  std::call_once(writer.finish_once, [&] {
    {
      // The stop is requested under the lock; otherwise it could fall between the writer's check
      // and its wait, and the wake-up would be lost.
      std::lock_guard<std::mutex> held(writer.mutex);
      writer.thread.request_stop();
      writer.changed.notify_all();
    }
    if (writer.thread.joinable()) writer.thread.join();
  });
}

}  // namespace qv
