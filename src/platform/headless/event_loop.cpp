// The headless event loop: a real main-thread queue, the call records and the failure switches.
#include <charconv>
#include <utility>

#include "base/output.hpp"
#include "base/thread.hpp"
#include "platform/headless/internal.hpp"
#include "platform/desktop_linux.hpp"

namespace qv::platform::headless_impl {

// Never destroyed: the single-instance receiver and reapers may outlive main().
Backend& backend() {
  static Backend* instance = new Backend;
  return *instance;
}

// Records the call and gives the error it must end with: the failure switch, then the thread rule.
std::optional<std::string> enter(State& s, std::string_view operation, std::string label, std::string argument,
                                 Thread thread) {
  std::optional<std::string> error;
  if (const auto found = s.failures.find(operation); found != s.failures.end()) {
    error = found->second;
  } else if (thread == Thread::main && !on_main(s)) {
    error = front::not_on_main_thread(operation);
  }
  if (s.recording) {
    s.records.push_back({std::string(operation), std::move(label), std::move(argument), error.has_value()});
  }
  return error;
}

void mark_failed(State& s) {
  if (s.recording) s.records.back().failed = true;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// "1.5x2" for record arguments: shortest round-trip form of each number.
std::string pair_text(double a, char separator, double b) {
  const auto number = [](double value) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
  };
  return number(a) + separator + number(b);
}

void post(Backend& b, std::function<void()> task) {
  b.state.tasks.push_back(std::move(task));
  b.wake.notify_all();
}

// Runs tasks until the queue is empty (or, when `wait`, until an exit is requested).
std::size_t run_tasks(bool wait) {
  Backend& b = backend();
  std::size_t count = 0;
  for (;;) {
    std::function<void()> task;
    {
      Lock held(b.mutex);
      if (wait) b.wake.wait(held, [&] { return b.state.exit_code || !b.state.tasks.empty(); });
      if (b.state.exit_code || b.state.tasks.empty()) return count;
      task = std::move(b.state.tasks.front());
      b.state.tasks.pop_front();
    }
    run_guarded("Hauptthread", task);
    ++count;
  }
}

}  // namespace qv::platform::headless_impl

namespace qv::platform {

using namespace headless_impl;

// ---------------------------------------------------------------- application and event loop

Result init_app() {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "init_app", "", "")) return std::unexpected(*error);
  if (b.state.main_thread && !on_main(b.state)) {
    mark_failed(b.state);
    return std::unexpected(std::string("Die Anwendung läuft schon auf einem anderen Thread."));
  }
  b.state.main_thread = std::this_thread::get_id();
  return {};
}

int run_event_loop() {
  Backend& b = backend();
  {
    Lock held(b.mutex);
    if (auto error = enter(b.state, "run_event_loop", "", "", Thread::main)) {
      err_line(*error);
      return fault_exit_code;
    }
  }
  run_tasks(true);
  std::deque<std::function<void()>> dropped;
  std::function<void()> hook;
  int code = 0;
  front::StatePersistence persistence;
  SavedWindows kept;
  {
    Lock held(b.mutex);
    b.state.loop_ended = true;
    dropped.swap(b.state.tasks);
    code = *b.state.exit_code;
    // Only an exit with code 0 is an orderly one.
    if (code == 0 && !b.state.exit_hook_ran) {
      b.state.exit_hook_ran = true;
      hook = b.state.exit_hook;
      persistence = b.state.window_state;
      for (const auto& [label, window] : b.state.windows) {
        if (persistence.keeps(label)) {
          kept[label] = SavedWindow{window.width, window.height, window.x, window.y, window.maximized};
        }
      }
    }
  }
  front::save_windows(persistence, kept);
  if (hook) run_guarded("Exit-Hook", hook);
  return code;
}

void exit_app(int code) {
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "exit_app", "", std::to_string(code));
  if (!b.state.exit_code) b.state.exit_code = code;
  b.wake.notify_all();
}

void persist_window_state(std::filesystem::path file, std::function<bool(std::string_view label)> keep) {
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "persist_window_state", "", file.string());
  b.state.window_state = {std::move(file), std::move(keep)};
}

void set_exit_hook(std::function<void()> hook) {
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "set_exit_hook", "", "");
  b.state.exit_hook = std::move(hook);
}

Result run_on_main(std::function<void()> task) {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "run_on_main", "", "")) return std::unexpected(*error);
  if (b.state.loop_ended) {
    mark_failed(b.state);
    return std::unexpected(front::loop_ended());
  }
  if (task) post(b, std::move(task));
  return {};
}

bool is_main_thread() {
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "is_main_thread", "", "");
  return on_main(b.state);
}

std::expected<std::filesystem::path, std::string> app_data_folder(std::string_view app_identifier) {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "app_data_folder", std::string(app_identifier), "")) return std::unexpected(*error);
  auto folder = xdg::user_data_folder(app_identifier, b.state.app_data_root);
  if (!folder) mark_failed(b.state);
  return folder;
}

// ---------------------------------------------------------------- monitors

std::expected<Monitor, std::string> primary_monitor() {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "primary_monitor", "", "")) return std::unexpected(std::move(*error));
  if (!b.state.monitor) return std::unexpected(std::string(no_monitor_reason));
  return *b.state.monitor;
}

}  // namespace qv::platform
