// The GTK backend's state and the helpers its files call one another through. Main-thread state is
// touched on the main thread only; what other threads may ask the front answers.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/backend.hpp"
#include "platform/gtk/test_options.hpp"
#include "platform/event_loop.hpp"
#include "platform/webviews.hpp"

namespace qv::platform::gtk {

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
  // Windows only: the size and position it had when last neither maximised, full screen nor tiled,
  // kept across a restart for a window closed maximised; none before the first such configure.
  struct Normal {
    int width, height;
    std::optional<int> x, y;
  };
  std::optional<Normal> normal;
  bool normal_held = false;  // kept as it was at a maximise request until the state changes
  bool just_shown = false;   // mapped by window_show in the task running now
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
  WebKitWebContext* context = nullptr;
  GDBusConnection* session_bus = nullptr;
  std::optional<std::string> process_id;
  gtk::TestOptions test;
};

// Touched from any thread.
struct LoopState {
  std::atomic<bool> stop_requested = false;
  std::atomic<bool> ended = false;
  // The display's connection is gone: nothing may touch it again.
  std::atomic<bool> display_lost = false;
  GMainLoop* loop = nullptr;  // made by init, never freed
};

MainState& main_state();
LoopState& loop_state();
// The product init gave; any thread.
void set_product(Product product);
Product product();

// ---- event loop (event_loop.cpp)
View* find_view(std::string_view label);
View* find_window(std::string_view label);
// Tells the front what `view` shows now.
void note_seen(const View& view);
// Queues without checking whether the loop has ended (engine events).
void post(std::function<void()> task);
// Main thread: the loop ends after the current dispatch, without another iteration.
void end_loop_now();

// ---- the display going away (display_loss.cpp)
// After the toolkit's start: ends the program in order when the display's connection goes.
void watch_display_connection();

// ---- navigation decision (navigation.cpp)
bool ask(View& view, const Url& url, std::string_view raw, FrameKind frame, bool user_gesture = false,
         bool at_response = false);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data);
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data);
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
std::shared_ptr<Navigation> new_navigation();
// The shell's navigation, noted and handed to the engine.
void start_shell_navigation(View& view, const std::string& href);
// The engine has begun loading the top frame.
void navigation_started(View& view);
// The server has answered the current load (a redirect): its answer is final.
void navigation_redirected(View& view);
// The top frame's load of `url` has committed.
void navigation_committed(View& view, const std::string& url);

// ---- web views (webviews.cpp)
void build_webview(View& view, WebViewSpec& spec);
// Asks about the top frame's navigation to `url` (as `raw`) and starts it when allowed.
void start_navigation(View& view, const Url& url, std::string_view raw);
gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer);
int to_pixels(double logical);

// ---- windows (windows.cpp)
void forget_view(const std::string& label);
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);
gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data);

}  // namespace qv::platform::gtk
