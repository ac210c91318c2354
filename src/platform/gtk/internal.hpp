// The GTK backend's shared state and the helpers its files call one another through. Main-thread
// state is touched on the main thread only; SharedState under its mutex from any thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/front/contract.hpp"
#include "platform/gtk/test_options.hpp"
#include "platform/platform.hpp"

namespace qv::platform::gtk {

using front::bad_start_address;
using front::no_webview;
using front::no_window;
using front::usable;

// The last mouse button pressed in a window, for start_dragging.
struct Press {
  guint button = 0;
  double x_root = 0, y_root = 0;
  guint32 time = 0;
};

struct Navigation;

// A web view: a window's own (label = the window's) or a child lying over it in its overlay.
struct View {
  std::string label;
  std::string window_label;  // the window it lies in
  bool child = false;
  GtkWidget* window = nullptr;   // the top-level window
  GtkWidget* overlay = nullptr;  // the window's child holding its web views (windows only)
  WebKitWebView* webview = nullptr;
  // Windows only: the last press and the last configured size and position (a first position is
  // not reported as a move).
  std::optional<Press> last_press;
  int width = -1, height = -1, x = INT_MIN, y = INT_MIN;
  WebViewBounds bounds;  // children only: logical, in the overlay
  std::shared_ptr<NavigationHandler> on_navigation;
  std::shared_ptr<PageLoadHandler> on_page_load;
  std::shared_ptr<TitleHandler> on_title;
  // The web view's navigation gate, made at its first event (navigation.cpp).
  std::shared_ptr<Navigation> navigation;
  // The top document's address, once committed (a cancelled or failed provisional load leaves it).
  std::optional<std::string> committed_url;
  // Whether the current load has committed: only those report page-load events, as in the
  // headless desktop, where a cancelled navigation reports none.
  bool load_committed = false;
};

// Touched on the main thread only.
struct MainState {
  std::map<std::string, std::unique_ptr<View>, std::less<>> views;
  std::shared_ptr<WindowEventHandler> on_window_event;
  std::string secret_key, secret;
  WebKitWebContext* context = nullptr;
  GDBusConnection* session_bus = nullptr;
  front::StatePersistence window_state;
  std::optional<std::string> process_id;
  gtk::TestOptions test;
};

// What the queries allowed from any thread answer: kept by the main thread, read under the mutex.
struct Seen {
  bool child = false;
  std::optional<std::string> url;
  PhysicalSize inner;
  double scale = 1.0;
};

// Touched from any thread.
struct SharedState {
  std::map<std::string, Seen, std::less<>> seen;
  std::mutex mutex;
  std::optional<std::thread::id> main_thread;
  std::optional<int> exit_code;
  bool loop_ended = false;
  std::function<void()> exit_hook;
  bool exit_hook_ran = false;
};

MainState& main_state();
SharedState& shared();

using Lock = std::lock_guard<std::mutex>;

// ---- event loop (event_loop.cpp)
bool on_main_thread();
Result main_thread_only(std::string_view operation);
View* find_view(std::string_view label);
View* find_window(std::string_view label);
void note_seen(const View& view);
void forget_seen(std::string_view label);
// Queues without checking whether the loop has ended (engine events).
void post(std::function<void()> task);

// Reads what the main thread last recorded; on the main thread it records first.
template <class T>
std::optional<T> read_seen(std::string_view label, const std::function<std::optional<T>(const Seen&)>& read) {
  if (on_main_thread()) {
    if (const View* view = find_view(label)) note_seen(*view);
  }
  Lock held(shared().mutex);
  const auto found = shared().seen.find(label);
  if (found == shared().seen.end()) return std::nullopt;
  return read(found->second);
}

// ---- navigation decision (navigation.cpp)
bool ask(View& view, const Url& url, std::string_view raw, FrameKind frame, bool user_gesture = false,
         bool at_response = false);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data);
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data);
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
std::shared_ptr<Navigation> new_navigation();
// The shell lets the top frame load `href` (navigate, a first address).
void shell_navigation_started(View& view, const std::string& href);
// The server has answered the current load (a redirect): its answer is final.
void navigation_redirected(View& view);
// The top frame's load of `url` has committed.
void navigation_committed(View& view, const std::string& url);

// ---- web views (webviews.cpp)
void build_webview(View& view, WebViewSpec& spec);
gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer);
int to_pixels(double logical);

// ---- windows (windows.cpp)
bool deliver_window_event(const std::string& label, WindowEvent event);
void forget_view(const std::string& label);
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);
gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data);

}  // namespace qv::platform::gtk
