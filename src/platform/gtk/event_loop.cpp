// The GLib main loop as the main thread: start, run, exit, the main-thread queue, and the record
// the any-thread queries read.
#ifdef QV_GTK_TEST_SEAMS
#include <glib-unix.h>

#include <csignal>
#endif

#include <utility>

#include "base/output.hpp"
#include "base/thread.hpp"
#include "platform/desktop_linux.hpp"
#include "platform/gtk/internal.hpp"

namespace qv::platform::gtk {

// Never destroyed: the single-instance receiver may outlive main().
MainState& main_state() {
  static MainState* instance = new MainState;
  return *instance;
}
SharedState& shared() {
  static SharedState* instance = new SharedState;
  return *instance;
}

bool on_main_thread() {
  Lock held(shared().mutex);
  return shared().main_thread && *shared().main_thread == std::this_thread::get_id();
}

Result main_thread_only(std::string_view operation) {
  if (on_main_thread()) return {};
  return std::unexpected(front::not_on_main_thread(operation));
}


View* find_view(std::string_view label) {
  const auto found = main_state().views.find(label);
  return found == main_state().views.end() ? nullptr : found->second.get();
}

View* find_window(std::string_view label) {
  View* view = find_view(label);
  return view && !view->child ? view : nullptr;
}

// Main thread: records what `view` shows now for the queries from any thread.
void note_seen(const View& view) {
  Seen seen;
  seen.child = view.child;
  seen.url = view.committed_url;
  if (!view.child && view.window) {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(view.window), &width, &height);
    const int scale = std::max(1, gtk_widget_get_scale_factor(view.window));
    seen.inner = PhysicalSize{std::uint32_t(std::max(0, width)) * std::uint32_t(scale),
                              std::uint32_t(std::max(0, height)) * std::uint32_t(scale)};
    seen.scale = double(scale);
  }
  Lock held(shared().mutex);
  shared().seen.insert_or_assign(view.label, std::move(seen));
}

void forget_seen(std::string_view label) {
  Lock held(shared().mutex);
  if (const auto found = shared().seen.find(label); found != shared().seen.end()) shared().seen.erase(found);
}



namespace {

gboolean run_task(gpointer data) {
  run_guarded("Hauptthread", *static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }


gboolean quit_loop(gpointer) {
  if (gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void save_window_states() {
  MainState& s = main_state();
  SavedWindows kept;
  for (const auto& [label, view] : s.views) {
    if (view->child || !s.window_state.keeps(label)) continue;
    GtkWindow* window = GTK_WINDOW(view->window);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_get_position(window, &x, &y);
    kept[label] = SavedWindow{double(width), double(height), double(x), double(y), bool(gtk_window_is_maximized(window))};
  }
  front::save_windows(s.window_state, kept);
}

}  // namespace

void post(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
}

}  // namespace qv::platform::gtk

namespace qv::platform {

using namespace gtk;

// ---------------------------------------------------------------- application and event loop

Result init_app() {
  {
    Lock held(shared().mutex);
    if (shared().main_thread && *shared().main_thread != std::this_thread::get_id()) {
      return std::unexpected(std::string("Die Anwendung läuft schon auf einem anderen Thread."));
    }
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("Die grafische Oberfläche ist nicht erreichbar (keine Anzeige)."));
  }
  {
    Lock held(shared().mutex);
    shared().main_thread = std::this_thread::get_id();
  }
#ifdef QV_GTK_TEST_SEAMS
  if (main_state().test.exit_on_sigusr2) {
    g_unix_signal_add(
        SIGUSR2,
        [](gpointer) -> gboolean {
          exit_app(0);
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }
#endif
  return {};
}

int run_event_loop() {
  if (auto checked = main_thread_only("run_event_loop"); !checked) {
    err_line(checked.error());
    return fault_exit_code;
  }
  bool requested = false;
  {
    Lock held(shared().mutex);
    requested = shared().exit_code.has_value();
  }
  if (!requested) gtk_main();
  std::function<void()> hook;
  int code = 0;
  {
    Lock held(shared().mutex);
    shared().loop_ended = true;
    code = shared().exit_code.value_or(0);
    // Only an exit with code 0 is an orderly one.
    if (code == 0 && !shared().exit_hook_ran) {
      shared().exit_hook_ran = true;
      hook = shared().exit_hook;
    }
  }
  if (code == 0) save_window_states();
  if (hook) run_guarded("Exit-Hook", hook);
  return code;
}

void exit_app(int code) {
  {
    Lock held(shared().mutex);
    if (!shared().exit_code) shared().exit_code = code;
  }
  g_idle_add_full(G_PRIORITY_HIGH, quit_loop, nullptr, nullptr);
}

void set_exit_hook(std::function<void()> hook) {
  Lock held(shared().mutex);
  shared().exit_hook = std::move(hook);
}

Result run_on_main(std::function<void()> task) {
  {
    Lock held(shared().mutex);
    if (shared().loop_ended) return std::unexpected(front::loop_ended());
  }
  if (task) post(std::move(task));
  return {};
}

bool is_main_thread() { return on_main_thread(); }

std::expected<std::filesystem::path, std::string> app_data_folder(std::string_view app_identifier) {
  return xdg::user_data_folder(app_identifier, std::nullopt);
}

}  // namespace qv::platform
