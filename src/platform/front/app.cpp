// The application and its event loop, the main-thread queue, the data folder and the monitor.
#include <utility>

#include "base/output.hpp"
#include "base/thread.hpp"
#include "platform/desktop_linux.hpp"
#include "platform/front/state.hpp"
#include "platform/single_instance_linux.hpp"

namespace qv::platform {

using namespace front;

// The mutex is released before backend::init runs and taken again afterwards. Thread id and
// product name are stored only after the backend has started, so a failed start leaves both as
// they were. A repeated call from the same thread passes the check and initialises the backend
// again.
Result init_app(Product product) {
  return run_call<void>({"init_app", "", ""}, [&]() -> Result {
    {
      Lock held(state().mutex);
      if (state().main_thread && *state().main_thread != std::this_thread::get_id()) {
        return fail(ErrorKind::wrong_thread, "Die Anwendung läuft schon auf einem anderen Thread.");
      }
    }
    QV_TRY(backend::init(product));
    Lock held(state().mutex);
    state().main_thread = std::this_thread::get_id();
    state().product_name = product.name;
    return {};
  });
}

namespace {

// The windows persist_window_state keeps, as they are now.
std::pair<StatePersistence, SavedWindows> kept_windows() {
  // Settings and labels are copied under the lock. The keep check and the backend's placement
  // query then run without it.
  StatePersistence persistence;
  std::vector<std::string> labels;
  {
    Lock held(state().mutex);
    persistence = state().window_state;
    for (const auto& [label, facts] : state().seen) {
      if (!facts.child) labels.push_back(label);
    }
  }
  SavedWindows kept;
  for (const auto& label : labels) {
    // A window may have gone since its label was collected, so it is looked up again before its
    // placement is read.
    if (persistence.keeps(label) && is_window(seen(label))) kept[label] = backend::window_placement(label);
  }
  return {std::move(persistence), std::move(kept)};
}

}  // namespace

// When the opening main_call fails, its message is printed and fault_exit_code returned; the loop,
// the saving of windows, the exit hook and the single-instance release are all skipped.
int run_event_loop() {
  const auto started = main_call<void>({"run_event_loop", "", ""}, [] { return Result{}; });
  if (!started) {
    err_line(started.error().message);
    return fault_exit_code;
  }
  backend::run_loop();
  std::function<void()> hook;
  bool orderly = false;
  int code = 0;
  {
    Lock held(state().mutex);
    // A loop that ended without exit_app has no code stored; it counts as 0 and therefore as an
    // orderly exit.
    code = state().exit_code.value_or(0);
    // Only an exit with code 0 is an orderly one; its work is done once.
    if (code == 0 && !state().exit_hook_ran) {
      // Set under the same lock as the test, so a second run of the loop neither saves the windows
      // nor calls the hook again.
      state().exit_hook_ran = true;
      orderly = true;
      // Copied here and called after the lock is released, so the hook can itself call functions
      // that take this mutex, such as exit_app.
      hook = state().exit_hook;
    }
  }
  if (orderly) {
    const auto [persistence, kept] = kept_windows();
    std::string product_name;
    {
      Lock held(state().mutex);
      product_name = state().product_name;
    }
    // Windows are saved before the hook runs, so the file already holds their placements whatever
    // the hook does.
    save_windows(persistence, kept, line_prefix(product_name));
  }
  if (hook) run_guarded("Exit-Hook", hook);
  // Last, once the exit's work is done: a later start may become the primary from here on.
  xdg::release_user_single_instance();
  return code;
}

// A call without a result: a failure is recorded with the call and has no one else to reach.
void exit_app(int code) {
  (void)run_call<void>({"exit_app", "", std::to_string(code)}, [code] {
    {
      Lock held(state().mutex);
      // The first code wins: exit_app(3) followed by exit_app(0) ends with 3, and the exit hook is
      // then not run. The code is stored before stop_loop, so run_event_loop finds it once the
      // loop returns.
      if (!state().exit_code) state().exit_code = code;
    }
    backend::stop_loop();
    return Result{};
  });
}

void set_exit_hook(std::function<void()> hook) {
  (void)run_call<void>({"set_exit_hook", "", ""}, [&] {
    Lock held(state().mutex);
    // After the swap the parameter holds the previous hook, which is destroyed only after the lock
    // is gone; destructors of its captures never run under the mutex.
    std::swap(state().exit_hook, hook);
    return Result{};
  });
}

Result run_on_main(std::function<void()> task) {
  return run_call<void>({"run_on_main", "", ""}, [&]() -> Result {
    if (!backend::post(std::move(task))) return fail(ErrorKind::other, loop_ended());
    return {};
  });
}

bool is_main_thread() {
  (void)enter({"is_main_thread", "", ""});
  return on_main_thread();
}

std::expected<std::filesystem::path, Error> app_data_folder(std::string_view app_identifier) {
  return run_call<std::filesystem::path>(
      {"app_data_folder", app_identifier, ""},
      [&] { return xdg::user_data_folder(app_identifier, backend::app_data_root()); });
}

std::expected<Monitor, Error> primary_monitor() {
  return run_call<Monitor>({"primary_monitor", "", ""}, []() -> std::expected<Monitor, Error> {
    if (!on_main_thread()) {
      return fail(ErrorKind::wrong_thread, "Der Bildschirm kann nur auf dem Hauptthread abgefragt werden.");
    }
    const Monitor monitor = QV_TRY(backend::primary_monitor());
    // Tested before usable, so an empty area is reported as not_found whatever its scale.
    if (monitor.width == 0 || monitor.height == 0) {
      return fail(ErrorKind::not_found, "Der Arbeitsbereich des Bildschirms ist leer.");
    }
    if (!usable(monitor)) return fail(ErrorKind::other, "Der Bildschirm meldet keinen gültigen Maßstab.");
    return monitor;
  });
}

// A call without a result, like exit_app.
void persist_window_state(std::filesystem::path file, std::function<bool(std::string_view label)> keep) {
  (void)run_call<void>({"persist_window_state", "", file.string()}, [&] {
    // Declared before the lock, so the settings swapped out are destroyed after the mutex is
    // released.
    StatePersistence persistence{std::move(file), std::move(keep)};
    Lock held(state().mutex);
    std::swap(state().window_state, persistence);
    return Result{};
  });
}

void set_window_event_handler(WindowEventHandler handler) {
  // An empty handler is wrapped too, so on_window_event is then a non-null pointer to an empty
  // function.
  auto shared = std::make_shared<WindowEventHandler>(std::move(handler));
  (void)run_call<void>({"set_window_event_handler", "", ""}, [&] {
    Lock held(state().mutex);
    std::swap(state().on_window_event, shared);
    return Result{};
  });
}

}  // namespace qv::platform
