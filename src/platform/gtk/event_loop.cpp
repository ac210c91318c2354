// The GLib main loop as the main thread: start, run, stop, the main-thread queue, and what the
// front is told about web views and windows.
#ifdef QV_GTK_TEST_SEAMS
#include <glib-unix.h>

#include <csignal>
#endif

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/thread.hpp"
#include "platform/gtk/internal.hpp"

namespace qv::platform::gtk {

// Never destroyed: the single-instance receiver may outlive main().
MainState& main_state() {
  static MainState* instance = new MainState;
  return *instance;
}

namespace {
std::mutex product_mutex;
Product& given_product() {
  static Product* instance = new Product;
  return *instance;
}
}  // namespace

void set_product(Product product) {
  std::lock_guard held(product_mutex);
  given_product() = std::move(product);
}

Product product() {
  std::lock_guard held(product_mutex);
  return given_product();
}
LoopState& loop_state() {
  static LoopState* instance = new LoopState;
  return *instance;
}

View* find_view(std::string_view label) {
  const auto found = main_state().views.find(label);
  return found == main_state().views.end() ? nullptr : found->second.get();
}

View* find_window(std::string_view label) {
  View* view = find_view(label);
  return view && !view->child ? view : nullptr;
}

namespace {

ViewFacts facts_of(const View& view) {
  ViewFacts facts;
  facts.child = view.child;
  facts.url = view.committed_url;
  if (!view.child && view.window) {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(view.window), &width, &height);
    const int scale = std::max(1, gtk_widget_get_scale_factor(view.window));
    facts.inner = PhysicalSize{std::uint32_t(std::max(0, width)) * std::uint32_t(scale),
                               std::uint32_t(std::max(0, height)) * std::uint32_t(scale)};
    facts.scale = double(scale);
  }
  return facts;
}

gboolean run_task(gpointer data) {
  run_guarded("Hauptthread", *static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

gboolean quit_loop(gpointer) {
  end_loop_now();
  return G_SOURCE_REMOVE;
}

}  // namespace

void note_seen(const View& view) { backend::upcalls().note_view(view.label, facts_of(view)); }

void end_loop_now() { g_main_loop_quit(loop_state().loop); }

void post(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
}

}  // namespace qv::platform::gtk

namespace qv::platform::backend {

using namespace gtk;

// The product's desktop keeps no record of calls and has no failure switches.
CallHooks start(Upcalls front) {
  keep_upcalls(std::move(front));
  return {};
}

Result init(const Product& product) {
  set_product(product);
  // The window names the application as its desktop entry does: the X11 WM_CLASS (instance and
  // class) and the Wayland app_id are the application identifier, not the program file's name.
  // The toolkit's start sets the class from the program name, capitalised: ours comes after it.
  if (!product.app_identifier.empty()) g_set_prgname(product.app_identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail(ErrorKind::other, "Die grafische Oberfläche ist nicht erreichbar (keine Anzeige).");
  }
  if (!product.app_identifier.empty()) gdk_set_program_class(product.app_identifier.c_str());
  loop_state().loop = g_main_loop_new(nullptr, FALSE);
  watch_display_connection();
#ifdef QV_GTK_TEST_SEAMS
  if (main_state().test.exit_on_sigusr2) {
    g_unix_signal_add(
        SIGUSR2,
        [](gpointer) -> gboolean {
          upcalls().exit_app(0);
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }
#endif
  return {};
}

// A loop of our own rather than gtk_main, which flushes the display once its loop has ended: after
// the display has gone that flush would end the process or wait for ever.
void run_loop() {
  if (!loop_state().stop_requested) g_main_loop_run(loop_state().loop);
  loop_state().ended = true;
}

// Any thread. At the toolkit's own event priority, never above: GLib skips the check of sources
// below a ready one, and a Wayland read the toolkit prepared but never checked stays pending, so
// the next roundtrip on the connection would wait for ever.
void stop_loop() {
  loop_state().stop_requested = true;
  g_idle_add_full(GDK_PRIORITY_EVENTS, quit_loop, nullptr, nullptr);
}

bool post(std::function<void()> task) {
  if (loop_state().ended) return false;
  if (task) gtk::post(std::move(task));
  return true;
}

bool post_when_idle(std::function<void()> task) {
  if (loop_state().ended) return false;
  if (task) {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_task, new std::function<void()>(std::move(task)), delete_task);
  }
  return true;
}

bool post_child_creation(std::string_view, std::function<void()> task) { return post(std::move(task)); }

std::optional<std::filesystem::path> app_data_root() { return std::nullopt; }

std::optional<ViewFacts> view_facts(std::string_view label) {
  const View* view = find_view(label);
  if (!view) {
    upcalls().forget_view(label);
    return std::nullopt;
  }
  ViewFacts facts = facts_of(*view);
  upcalls().note_view(label, facts);
  return facts;
}

SavedWindow window_placement(std::string_view label) {
  const View& view = *find_window(label);
  GtkWindow* window = GTK_WINDOW(view.window);
  const bool maximized = gtk_window_is_maximized(window);
  // A window closed maximised keeps the size it goes back to.
  if (maximized && view.normal) {
    const auto coordinate = [](std::optional<int> value) -> std::optional<double> {
      return value ? std::optional<double>(*value) : std::nullopt;
    };
    return SavedWindow{double(view.normal->width), double(view.normal->height), coordinate(view.normal->x),
                       coordinate(view.normal->y), true};
  }
  // The display has gone: what the last configuration told (asking for the position would use it).
  if (loop_state().display_lost && view.width >= 0 && view.x != INT_MIN) {
    return SavedWindow{double(view.width), double(view.height), double(view.x), double(view.y), maximized};
  }
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_get_position(window, &x, &y);
  return SavedWindow{double(width), double(height), double(x), double(y), maximized};
}

}  // namespace qv::platform::backend
