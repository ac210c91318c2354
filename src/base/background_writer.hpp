// Files the main thread asks to write (the session file, the tab session), written on one thread of
// their own so that no fsync stalls the main thread. Each file has a slot that holds at most one job
// waiting: a later job for the slot replaces one that has not started, so the newest state wins.
// The exit runs what waits and joins the thread (finish_writes).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qv {

struct BackgroundWriterOptions {
  // Runs on the writer thread before each job with the job's slot; a test holds or slows the writer.
  std::function<void(std::string_view slot)> before_write;
};

struct BackgroundWriter {
  explicit BackgroundWriter(BackgroundWriterOptions options = {});
  // finish_writes.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  BackgroundWriterOptions options;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::function<void()>>> waiting;  // in the order first asked
  bool running_job = false;
  bool finished = false;  // no thread: jobs run on the caller's thread
  std::once_flag finish_once;
  std::jthread thread;
};

// Queues `job` in `slot`, replacing the job waiting there. Runs it at once on the calling thread once
// the writer has finished (or when its thread could not be started). Any thread.
void queue_write(BackgroundWriter& writer, std::string_view slot, std::function<void()> job);

// Waits until nothing is waiting or running. Not from a job.
void wait_for_writes(BackgroundWriter& writer);

// The exit's one call: runs every waiting job, then ends and joins the thread; jobs queued later run
// on the caller's thread. Idempotent. Not from a job.
void finish_writes(BackgroundWriter& writer);

}  // namespace qv
