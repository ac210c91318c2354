// The Linux desktop: GTK 3 windows holding WebKitGTK 4.1 web views, the GLib main loop as the main
// thread, the opener through GIO. Single instance and data folders are the shared Linux pieces.
//
// WebKitGTK asks about a navigation before it knows the frame: the navigation action comes for the
// top frame and every iframe alike. A navigation is reported as FrameKind::top there only when its
// address carries the run's secret (which only the top frame's initialisation script holds), else
// as unknown, with the engine's user-gesture flag. The response of the top frame's main resource
// (after any redirect), or its failure, is asked about again as top at the response, except for the
// address the shell itself approved; an iframe's response loads as it likes.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef QV_GTK_TEST_SEAMS
#include <glib-unix.h>

#include <csignal>
#endif

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/output.hpp"
#include "base/thread.hpp"
#include "build_settings.hpp"
#include "platform/desktop_entry_linux.hpp"
#include "platform/desktop_linux.hpp"
#include "platform/front/contract.hpp"
#include "platform/gtk/test_options.hpp"
#include "platform/platform.hpp"
#include "platform/single_instance_linux.hpp"
#include "platform/window_state_file.hpp"

namespace qv::platform {
namespace {

// The last mouse button pressed in a window, for start_dragging.
struct Press {
  guint button = 0;
  double x_root = 0, y_root = 0;
  guint32 time = 0;
};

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
  // The address the shell has let the top frame load (navigate, first address): not asked again at
  // its navigation action nor at its response; kept until its response, commit or failure.
  std::optional<std::string> approved;
  // The shell's navigation until it commits, and how often it was started again.
  std::optional<std::string> shell_target;
  int shell_restarts = 0;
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

// Never destroyed: the single-instance receiver may outlive main().
MainState& main_state() {
  static MainState* instance = new MainState;
  return *instance;
}
SharedState& shared() {
  static SharedState* instance = new SharedState;
  return *instance;
}

using Lock = std::lock_guard<std::mutex>;

bool on_main_thread() {
  Lock held(shared().mutex);
  return shared().main_thread && *shared().main_thread == std::this_thread::get_id();
}

Result main_thread_only(std::string_view operation) {
  if (on_main_thread()) return {};
  return std::unexpected(front::not_on_main_thread(operation));
}

using front::bad_start_address;
using front::no_webview;
using front::no_window;
using front::usable;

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

gboolean run_task(gpointer data) {
  run_guarded("Hauptthread", *static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Queues without checking whether the loop has ended (engine events).
void post(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
}

gboolean quit_loop(gpointer) {
  if (gtk_main_level() > 0) gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// ---------------------------------------------------------------- navigation decision

bool carries_secret(const Url& url) {
  const MainState& s = main_state();
  if (s.secret_key.empty() || s.secret.empty() || !url.query) return false;
  for (const auto& [key, value] : parse_form_urlencoded(*url.query)) {
    if (key == s.secret_key && value == s.secret) return true;
  }
  return false;
}

// Asks the handler; an address that does not parse is never allowed.
bool ask(View& view, const Url& url, std::string_view raw, FrameKind frame, bool user_gesture = false,
         bool at_response = false) {
  const auto handler = view.on_navigation;
  if (!handler || !*handler) return true;
  bool allowed = false;
  const std::string label = view.label;
  run_guarded("Navigationsentscheidung", [&] {
    allowed = (*handler)(NavigationRequest{label, url, raw, frame, user_gesture, at_response});
  });
  return allowed;
}

// The first question about an address the page (or an iframe, or the user) navigates to. The frame
// is known to be the top one only by the run's secret.
bool decide_action(View& view, const char* uri, bool user_gesture) {
  const std::string raw = uri ? uri : "";
  const auto url = parse_url(raw);
  if (!url) return false;
  return ask(view, *url, raw, carries_secret(*url) ? FrameKind::top : FrameKind::unknown, user_gesture);
}

// A new window would hold a top-level document, which the shell never makes: a bridge request with
// the secret is asked as usual, the user's request as a top-level document that is no bridge request,
// any other as an unknown frame's (which opens nothing). The window is never made.
void decide_new_window(View& view, const char* uri, bool user_gesture) {
  const std::string raw = uri ? uri : "";
  const auto url = parse_url(raw);
  if (!url) return;
  if (carries_secret(*url)) {
    (void)ask(view, *url, raw, FrameKind::top, user_gesture);
  } else if (user_gesture) {
    (void)ask(view, *url, raw, FrameKind::top, true, true);
  } else {
    (void)ask(view, *url, raw, FrameKind::unknown);
  }
}

// The second question, once the engine knows the address loads (or failed to load) the top frame:
// asked for every address but the one the shell itself approved, which this answer ends.
bool decide_top_level(View& view, const char* uri) {
  const std::string raw = uri ? uri : "";
  const bool approved = view.approved && *view.approved == raw;
  view.approved.reset();
  if (approved) return true;
  const auto url = parse_url(raw);
  if (!url) return false;
  return ask(view, *url, raw, FrameKind::top, false, true);
}

// The engine drops a navigation still waiting to start when the old page begins another one, even
// one that is then ignored (a bridge request): the shell's navigation is started again once the
// engine has settled, a few times at most.
constexpr int max_shell_restarts = 3;

gboolean restart_shell_navigation(gpointer data) {
  View* view = find_view(*static_cast<const std::string*>(data));
  if (!view || !view->shell_target || webkit_web_view_is_loading(view->webview)) return G_SOURCE_REMOVE;
  if (view->shell_restarts >= max_shell_restarts) {
    if (view->approved == view->shell_target) view->approved.reset();
    view->shell_target.reset();
    return G_SOURCE_REMOVE;
  }
  ++view->shell_restarts;
  view->approved = view->shell_target;
  webkit_web_view_load_uri(view->webview, view->shell_target->c_str());
  return G_SOURCE_REMOVE;
}

void check_shell_navigation(const View& view) {
  if (!view.shell_target) return;
  g_timeout_add_full(G_PRIORITY_DEFAULT, 250, restart_shell_navigation, new std::string(view.label),
                     [](gpointer data) { delete static_cast<std::string*>(data); });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  View& view = *static_cast<View*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const bool user_gesture = webkit_navigation_action_is_user_gesture(action);
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        decide_new_window(view, uri, user_gesture);
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // The shell's own address was decided when it was started; it stays approved until its answer.
      if (uri && view.approved && *view.approved == uri) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      if (decide_action(view, uri, user_gesture)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
        check_shell_navigation(view);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      // The shell's navigation got its answer: whatever the engine makes of it now (a download, say)
      // is final, never started again.
      if (uri && view.shell_target && *view.shell_target == uri) view.shell_target.reset();
      if (decide_top_level(view, uri)) return FALSE;  // the engine's own handling (show or download)
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// A top-level address that never got a response is judged as top here: an address the shell hands
// elsewhere leaves the page as it was, instead of an error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  View& view = *static_cast<View*>(data);
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    check_shell_navigation(view);
    return FALSE;
  }
  view.shell_target.reset();  // a real failure: shown as the engine shows it
  return decide_top_level(view, uri) ? FALSE : TRUE;
}

// No web view is ever made for the page: new-window requests are decided and ignored above.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void deliver_page_load(const std::string& label, PageLoadEvent event, const std::string& url) {
  View* view = find_view(label);
  if (!view) return;
  const auto handler = view->on_page_load;
  if (handler && *handler) (*handler)(label, event, url);
}

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
  View& view = *static_cast<View*>(data);
  const char* uri = webkit_web_view_get_uri(webview);
  std::string url = uri ? uri : "";
  if (event == WEBKIT_LOAD_STARTED) {
    view.load_committed = false;
  } else if (event == WEBKIT_LOAD_REDIRECTED) {
    view.shell_target.reset();  // the server has answered: its answer is final
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    view.load_committed = true;
    view.shell_target.reset();
    if (view.approved && *view.approved == url) view.approved.reset();
    view.committed_url = url;
    note_seen(view);
    post([label = view.label, url] { deliver_page_load(label, PageLoadEvent::started, url); });
  } else if (event == WEBKIT_LOAD_FINISHED && view.load_committed) {
    view.load_committed = false;
    post([label = view.label, url] { deliver_page_load(label, PageLoadEvent::finished, url); });
#ifdef QV_GTK_TEST_SEAMS
    if (auto first = std::exchange(main_state().test.on_first_load, nullptr)) run_guarded("Testhaken", first);
#endif
  }
}

// Same-document changes (history.pushState, fragments) move the address without a load.
void on_uri_changed(WebKitWebView* webview, GParamSpec*, gpointer data) {
  View& view = *static_cast<View*>(data);
  if (webkit_web_view_is_loading(webview)) return;
  if (const char* uri = webkit_web_view_get_uri(webview)) {
    view.committed_url = std::string(uri);
    note_seen(view);
  }
}

void on_title_changed(WebKitWebView* webview, GParamSpec*, gpointer data) {
  const View& view = *static_cast<View*>(data);
  const char* title = webkit_web_view_get_title(webview);
  post([label = view.label, title = std::string(title ? title : "")] {
    View* found = find_view(label);
    if (!found) return;
    const auto handler = found->on_title;
    if (handler && *handler) (*handler)(label, title);
  });
}

// ---------------------------------------------------------------- window events

// Asks the window event handler; without one every window may close.
bool deliver_window_event(const std::string& label, WindowEvent event) {
  const auto handler = main_state().on_window_event;
  if (!handler || !*handler) return true;
  bool result = true;
  run_guarded("Fensterereignis", [&] { result = (*handler)(label, event); });
  return result;
}

// Events other than close requests reach the handler as tasks of their own, after the signal.
void post_window_event(std::string label, WindowEvent event) {
  post([label = std::move(label), event] { (void)deliver_window_event(label, event); });
}

// The close button: the handler decides; returning FALSE lets GTK destroy the window.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  const std::string label = static_cast<View*>(data)->label;
  return deliver_window_event(label, WindowEvent::close_requested) ? FALSE : TRUE;
}

// Disconnects the engine's and the window's signals from `view` and drops it.
void forget_view(const std::string& label) {
  MainState& s = main_state();
  const auto found = s.views.find(label);
  if (found == s.views.end()) return;
  View* view = found->second.get();
  g_signal_handlers_disconnect_by_data(view->webview, view);
  if (!view->child) g_signal_handlers_disconnect_by_data(view->window, view);
  s.views.erase(found);
  forget_seen(label);
}

// The window goes, and with it every web view in it.
void on_window_destroy(GtkWidget*, gpointer data) {
  const std::string label = static_cast<View*>(data)->label;
  std::vector<std::string> gone;
  for (const auto& [name, view] : main_state().views) {
    if (view->window_label == label) gone.push_back(name);
  }
  for (const auto& name : gone) forget_view(name);
  post_window_event(label, WindowEvent::destroyed);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  View& view = *static_cast<View*>(data);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  note_seen(view);
  if (width != view.width || height != view.height) {
    view.width = width;
    view.height = height;
    post_window_event(view.label, WindowEvent::resized);
  }
  if (x != view.x || y != view.y) {
    const bool first = view.x == INT_MIN;
    view.x = x;
    view.y = y;
    if (!first) post_window_event(view.label, WindowEvent::moved);
  }
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  post_window_event(static_cast<View*>(data)->label, WindowEvent::focus_gained);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  post_window_event(static_cast<View*>(data)->label, WindowEvent::focus_lost);
  return FALSE;
}

// Every press in a web view is kept for its window: a page asks to drag while the button is down.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  const View& view = *static_cast<View*>(data);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (View* window = find_window(view.window_label)) {
    window->last_press = Press{event->button, event->x_root, event->y_root, event->time};
  }
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  const View& view = *static_cast<View*>(data);
  if (View* window = find_window(view.window_label)) window->last_press.reset();
  return FALSE;
}

// ---------------------------------------------------------------- engine set-up

WebKitWebContext* web_context() {
  MainState& s = main_state();
  if (s.context) return s.context;
  // The engine's data (cookies, storage, caches) lives in the application's own folder; without
  // one, nothing is kept.
  if (const auto folder = xdg::user_data_folder(build::app_identifier, std::nullopt)) {
    const std::string data = (*folder / "webkit" / "data").string();
    const std::string cache = (*folder / "webkit" / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    s.context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    const std::string cookies = (*folder / "webkit" / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(s.context), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    err_line("QuenToriva: " + folder.error());
    s.context = webkit_web_context_new_ephemeral();
  }
#ifdef QV_GTK_TEST_SEAMS
  if (s.test.certificate_file) {
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(s.test.certificate_file->c_str(), &error);
    if (certificate) {
      for (const std::string& host : s.test.certificate_hosts) {
        webkit_web_context_allow_tls_certificate_for_host(s.context, certificate, host.c_str());
      }
      g_object_unref(certificate);
    } else {
      err_line(std::string("Testzertifikat nicht lesbar: ") + error->message);
      g_error_free(error);
    }
  }
  if (s.test.proxy) {
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(s.test.proxy->c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(s.context),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  }
#endif
  return s.context;
}

// Makes the engine's web view for `spec`: its user script in the top frame at document start, the
// navigation decision, page-load and title events, kept presses. Takes the handlers of its WebViewSpec.
void build_webview(View& view, WebViewSpec& spec) {
  view.on_navigation = std::make_shared<NavigationHandler>(std::move(spec.on_navigation));
  view.on_page_load = std::make_shared<PageLoadHandler>(std::move(spec.on_page_load));
  view.on_title = std::make_shared<TitleHandler>(std::move(spec.on_title));

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!spec.init_script.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(spec.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  view.webview = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager", content, nullptr));
  g_object_unref(content);
#ifdef QV_GTK_TEST_SEAMS
  const MainState& s = main_state();
  if (s.test.software_rendering) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view.webview),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (s.test.scripted_new_windows) {
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view.webview), TRUE);
  }
#endif
  View* raw = &view;
  g_signal_connect(view.webview, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(view.webview, "load-failed", G_CALLBACK(on_load_failed), raw);
  g_signal_connect(view.webview, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(view.webview, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(view.webview, "notify::title", G_CALLBACK(on_title_changed), raw);
  g_signal_connect(view.webview, "notify::uri", G_CALLBACK(on_uri_changed), raw);
  g_signal_connect(view.webview, "button-press-event", G_CALLBACK(on_button_press), raw);
  g_signal_connect(view.webview, "button-release-event", G_CALLBACK(on_button_release), raw);
}

int to_pixels(double logical) { return int(std::lround(std::clamp(logical, 0.0, 32767.0))); }

void place_child(View& view, const WebViewBounds& bounds) {
  view.bounds = bounds;
  gtk_widget_queue_resize(GTK_WIDGET(view.webview));
}

// The overlay asks where a child lies: exactly at its bounds (the engine's own preferred size,
// which follows the page's content, has no say).
gboolean on_child_position(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer) {
  for (const auto& [label, view] : main_state().views) {
    if (!view->child || GTK_WIDGET(view->webview) != widget) continue;
    gtk_widget_get_preferred_size(widget, nullptr, nullptr);  // GTK wants it asked before allocating
    allocation->x = to_pixels(view->bounds.x);
    allocation->y = to_pixels(view->bounds.y);
    allocation->width = std::max(1, to_pixels(view->bounds.width));
    allocation->height = std::max(1, to_pixels(view->bounds.height));
    return TRUE;
  }
  return FALSE;
}

Result create_child_webview(const std::string& window, WebViewSpec& spec, const WebViewBounds& bounds) {
  MainState& s = main_state();
  View* parent = find_window(window);
  if (!parent) return std::unexpected(no_window(window));
  if (spec.label.empty()) return std::unexpected(std::string("Eine Webansicht braucht eine Bezeichnung."));
  if (s.views.contains(spec.label)) return std::unexpected("Die Webansicht \"" + spec.label + "\" gibt es schon.");
  if (auto refused = front::check_webview_bounds(bounds)) return std::unexpected(*refused);
  std::optional<Url> first;
  if (!spec.url.empty()) {
    auto parsed = parse_url(spec.url);
    if (!parsed) return std::unexpected(bad_start_address(spec.url));
    first = std::move(*parsed);
  }
  auto view = std::make_unique<View>();
  view->label = spec.label;
  view->window_label = window;
  view->child = true;
  view->window = parent->window;
  build_webview(*view, spec);
  GtkWidget* widget = GTK_WIDGET(view->webview);
  view->bounds = bounds;
  gtk_overlay_add_overlay(GTK_OVERLAY(parent->overlay), widget);
  const std::string label = view->label;
  note_seen(*view);
  s.views.emplace(label, std::move(view));
  gtk_widget_show(widget);
  if (first) (void)navigate(label, *first);
  return {};
}

Result change_child(std::string_view operation, std::string_view label, const std::function<void(View&)>& change) {
  if (auto checked = main_thread_only(operation); !checked) return checked;
  View* view = find_view(label);
  if (!view) return std::unexpected(no_webview(label));
  change(*view);
  return {};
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

Result change_window(std::string_view operation, std::string_view label, const std::function<void(GtkWindow*)>& change) {
  if (auto checked = main_thread_only(operation); !checked) return checked;
  View* view = find_window(label);
  if (!view) return std::unexpected(no_window(label));
  change(GTK_WINDOW(view->window));
  return {};
}

}  // namespace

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

// ---------------------------------------------------------------- monitors

std::expected<Monitor, std::string> primary_monitor() {
  if (!on_main_thread()) {
    return std::unexpected(std::string("Der Bildschirm kann nur auf dem Hauptthread abgefragt werden."));
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::unexpected(std::string("Es ist keine Anzeige geöffnet."));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::unexpected(std::string("Die Anzeige meldet keinen Bildschirm."));
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  if (area.width <= 0 || area.height <= 0) {
    return std::unexpected(std::string("Der Arbeitsbereich des Bildschirms ist leer."));
  }
  // GDK gives logical pixels; the record holds physical ones.
  return Monitor{area.x * scale, area.y * scale, std::uint32_t(area.width) * std::uint32_t(scale),
                 std::uint32_t(area.height) * std::uint32_t(scale), double(scale)};
}

// ---------------------------------------------------------------- web views

void set_bridge_secret(std::string_view key, std::string_view value) {
  main_state().secret_key = std::string(key);
  main_state().secret = std::string(value);
}

Result navigate(std::string_view webview, const Url& url) {
  if (auto checked = main_thread_only("navigate"); !checked) return checked;
  View* view = find_view(webview);
  if (!view) return std::unexpected(no_webview(webview));
  const std::string href = url.href();
  if (ask(*view, url, href, FrameKind::top)) {
    view->approved = href;
    view->shell_target = href;
    view->shell_restarts = 0;
    webkit_web_view_load_uri(view->webview, href.c_str());
  }
  return {};
}

Result evaluate_script(std::string_view webview, std::string script) {
  if (auto checked = main_thread_only("evaluate_script"); !checked) return checked;
  View* view = find_view(webview);
  if (!view) return std::unexpected(no_webview(webview));
  webkit_web_view_evaluate_javascript(view->webview, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return {};
}

bool webview_exists(std::string_view webview) {
  return read_seen<bool>(webview, [](const Seen&) -> std::optional<bool> { return true; }).has_value();
}

std::optional<std::string> webview_url(std::string_view webview) {
  return read_seen<std::string>(webview, [](const Seen& seen) { return seen.url; });
}

void add_child_webview(std::string_view window, WebViewSpec webview, WebViewBounds bounds, AddedHandler on_added) {
  auto handler = std::make_shared<AddedHandler>(std::move(on_added));
  auto queued = run_on_main([window = std::string(window), webview = std::move(webview), bounds, handler]() mutable {
    Result added = create_child_webview(window, webview, bounds);
    if (*handler) (*handler)(std::move(added));
  });
  if (!queued && *handler) run_guarded("Webansicht", [&] { (*handler)(std::unexpected(queued.error())); });
}

Result webview_show(std::string_view webview) {
  return change_child("webview_show", webview, [](View& v) { gtk_widget_show(GTK_WIDGET(v.webview)); });
}

Result webview_hide(std::string_view webview) {
  return change_child("webview_hide", webview, [](View& v) { gtk_widget_hide(GTK_WIDGET(v.webview)); });
}

Result webview_focus(std::string_view webview) {
  return change_child("webview_focus", webview, [](View& v) { gtk_widget_grab_focus(GTK_WIDGET(v.webview)); });
}

Result webview_close(std::string_view webview) {
  if (auto checked = main_thread_only("webview_close"); !checked) return checked;
  View* view = find_view(webview);
  if (!view) return std::unexpected(no_webview(webview));
  if (!view->child) {
    return std::unexpected("Die Webansicht \"" + std::string(webview) + "\" gehört zu ihrem Fenster und schließt mit ihm.");
  }
  GtkWidget* widget = GTK_WIDGET(view->webview);
  forget_view(std::string(webview));
  gtk_widget_destroy(widget);
  return {};
}

// A window's own web view fills its window: position and size apply to child web views only.
Result webview_set_position(std::string_view webview, double x, double y) {
  if (auto refused = front::check_webview_position(x, y)) {
    if (auto checked = main_thread_only("webview_set_position"); !checked) return checked;
    if (!find_view(webview)) return std::unexpected(no_webview(webview));
    return std::unexpected(*refused);
  }
  return change_child("webview_set_position", webview, [x, y](View& v) {
    if (!v.child) return;
    WebViewBounds bounds = v.bounds;
    bounds.x = x;
    bounds.y = y;
    place_child(v, bounds);
  });
}

Result webview_set_size(std::string_view webview, double width, double height) {
  if (auto refused = front::check_webview_size(width, height)) {
    if (auto checked = main_thread_only("webview_set_size"); !checked) return checked;
    if (!find_view(webview)) return std::unexpected(no_webview(webview));
    return std::unexpected(*refused);
  }
  return change_child("webview_set_size", webview, [width, height](View& v) {
    if (!v.child) return;
    WebViewBounds bounds = v.bounds;
    bounds.width = width;
    bounds.height = height;
    place_child(v, bounds);
  });
}

std::vector<std::string> webview_labels() {
  std::vector<std::string> labels;
  Lock held(shared().mutex);
  for (const auto& [label, seen] : shared().seen) labels.push_back(label);
  return labels;
}

// ---------------------------------------------------------------- windows

Result create_window(const WindowSpec& spec, WebViewSpec webview) {
  if (auto checked = main_thread_only("create_window"); !checked) return checked;
  MainState& s = main_state();
  if (spec.label.empty()) return std::unexpected(std::string("Ein Fenster braucht eine Bezeichnung."));
  if (s.views.contains(spec.label)) return std::unexpected("Das Fenster \"" + spec.label + "\" gibt es schon.");
  if (!webview.label.empty() && webview.label != spec.label) {
    return std::unexpected("Die Webansicht \"" + webview.label + "\" trägt nicht die Bezeichnung ihres Fensters \"" +
                           spec.label + "\".");
  }
  std::optional<Url> first;
  if (!webview.url.empty()) {
    auto parsed = parse_url(webview.url);
    if (!parsed) return std::unexpected(bad_start_address(webview.url));
    first = std::move(*parsed);
  }

  std::optional<Monitor> monitor;
  if (spec.prevent_overflow) {
    if (auto primary = primary_monitor()) monitor = *primary;
  }
  const front::Placement place = front::place_window(spec, monitor, s.window_state);
  const double width = place.width, height = place.height;
  const std::optional<double> x = place.x, y = place.y;
  const bool maximized = place.maximized;

  auto view = std::make_unique<View>();
  view->label = spec.label;
  view->window_label = spec.label;
  view->width = int(std::lround(width));  // as built: only later changes are reported
  view->height = int(std::lround(height));
  build_webview(*view, webview);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  view->window = window;
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations);
  gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
  gtk_window_set_default_size(GTK_WINDOW(window), int(std::lround(width)), int(std::lround(height)));
  if (spec.min_width || spec.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = int(std::lround(spec.min_width.value_or(0)));
    geometry.min_height = int(std::lround(spec.min_height.value_or(0)));
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (x && y) {
    gtk_window_move(GTK_WINDOW(window), int(std::lround(*x)), int(std::lround(*y)));
  } else if (place.centered) {
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  }
  if (maximized) gtk_window_maximize(GTK_WINDOW(window));
  // Child web views lie over the window's own in an overlay.
  view->overlay = gtk_overlay_new();
  g_signal_connect(view->overlay, "get-child-position", G_CALLBACK(on_child_position), nullptr);
  gtk_container_add(GTK_CONTAINER(view->overlay), GTK_WIDGET(view->webview));
  gtk_container_add(GTK_CONTAINER(window), view->overlay);

  View* raw = view.get();
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), raw);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), raw);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), raw);
  s.views.emplace(spec.label, std::move(view));
  note_seen(*raw);

  gtk_widget_show(GTK_WIDGET(raw->webview));
  gtk_widget_show(raw->overlay);
  if (spec.visible) {
    if (spec.focused) {
      gtk_window_present(GTK_WINDOW(window));
    } else {
      gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
      gtk_widget_show(window);
    }
  }
  if (first) (void)navigate(spec.label, *first);
  return {};
}

bool window_exists(std::string_view label) {
  return read_seen<bool>(label, [](const Seen& seen) -> std::optional<bool> { return !seen.child; }).value_or(false);
}

Result window_unminimize(std::string_view label) {
  return change_window("window_unminimize", label, [](GtkWindow* w) { gtk_window_deiconify(w); });
}

Result window_show(std::string_view label) {
  return change_window("window_show", label, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}

Result window_hide(std::string_view label) {
  return change_window("window_hide", label, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

Result window_focus(std::string_view label) {
  return change_window("window_focus", label, [](GtkWindow* w) { gtk_window_present(w); });
}

Result window_set_icon(std::string_view label, const RgbaIcon& icon) {
  if (auto refused = front::check_icon(icon)) {
    if (auto checked = main_thread_only("window_set_icon"); !checked) return checked;
    if (!find_window(label)) return std::unexpected(no_window(label));
    return std::unexpected(*refused);
  }
  return change_window("window_set_icon", label, [&icon](GtkWindow* w) {
    GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                  int(icon.height), int(icon.width) * 4);
    g_bytes_unref(bytes);
    gtk_window_set_icon(w, pixbuf);
    g_object_unref(pixbuf);
  });
}

Result window_minimize(std::string_view label) {
  return change_window("window_minimize", label, [](GtkWindow* w) { gtk_window_iconify(w); });
}

Result window_maximize(std::string_view label) {
  return change_window("window_maximize", label, [](GtkWindow* w) { gtk_window_maximize(w); });
}

Result window_unmaximize(std::string_view label) {
  return change_window("window_unmaximize", label, [](GtkWindow* w) { gtk_window_unmaximize(w); });
}

std::expected<bool, std::string> window_is_maximized(std::string_view label) {
  if (auto checked = main_thread_only("window_is_maximized"); !checked) return std::unexpected(checked.error());
  View* view = find_window(label);
  if (!view) return std::unexpected(no_window(label));
  return bool(gtk_window_is_maximized(GTK_WINDOW(view->window)));
}

Result window_request_close(std::string_view label) {
  return change_window("window_request_close", label, [label = std::string(label)](GtkWindow* w) {
    if (gtk_widget_get_realized(GTK_WIDGET(w))) {
      gtk_window_close(w);  // a delete event, as from the close button
      return;
    }
    // A window never shown has no delete event to send: the same decision, queued the same way.
    post([label] {
      View* view = find_window(label);
      if (view && deliver_window_event(label, WindowEvent::close_requested)) gtk_widget_destroy(view->window);
    });
  });
}

Result window_start_dragging(std::string_view label) {
  if (auto checked = main_thread_only("window_start_dragging"); !checked) return checked;
  View* view = find_window(label);
  if (!view) return std::unexpected(no_window(label));
  if (!view->last_press) return std::unexpected(std::string("Es ist keine Maustaste gedrückt."));
  const Press press = *view->last_press;
  view->last_press.reset();
  gtk_window_begin_move_drag(GTK_WINDOW(view->window), int(press.button), int(std::lround(press.x_root)),
                             int(std::lround(press.y_root)), press.time);
  return {};
}

Result window_center(std::string_view label) {
  return change_window("window_center", label, [](GtkWindow* w) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w));
    GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    gtk_window_move(w, area.x + std::max(0, (area.width - width) / 2), area.y + std::max(0, (area.height - height) / 2));
  });
}

Result window_set_size(std::string_view label, double width, double height) {
  if (auto refused = front::check_window_size(width, height)) {
    if (auto checked = main_thread_only("window_set_size"); !checked) return checked;
    if (!find_window(label)) return std::unexpected(no_window(label));
    return std::unexpected(*refused);
  }
  return change_window("window_set_size", label, [width, height](GtkWindow* w) {
    gtk_window_resize(w, std::max(1, to_pixels(width)), std::max(1, to_pixels(height)));
  });
}

Result window_set_position(std::string_view label, double x, double y) {
  if (auto refused = front::check_window_position(x, y)) {
    if (auto checked = main_thread_only("window_set_position"); !checked) return checked;
    if (!find_window(label)) return std::unexpected(no_window(label));
    return std::unexpected(*refused);
  }
  return change_window("window_set_position", label, [x, y](GtkWindow* w) {
    gtk_window_move(w, int(std::lround(std::clamp(x, -32768.0, 32767.0))), int(std::lround(std::clamp(y, -32768.0, 32767.0))));
  });
}

std::expected<PhysicalSize, std::string> window_inner_size(std::string_view label) {
  const auto size = read_seen<PhysicalSize>(label, [](const Seen& seen) -> std::optional<PhysicalSize> {
    if (seen.child) return std::nullopt;
    return seen.inner;
  });
  if (!size) return std::unexpected(no_window(label));
  return *size;
}

std::expected<double, std::string> window_scale_factor(std::string_view label) {
  const auto scale = read_seen<double>(label, [](const Seen& seen) -> std::optional<double> {
    if (seen.child) return std::nullopt;
    return seen.scale;
  });
  if (!scale) return std::unexpected(no_window(label));
  return *scale;
}

// The launcher-entry signal that docks and panels read for an application's progress; without a
// session bus there is nothing that could show it.
Result window_set_progress(std::string_view label, ProgressStatus status, std::optional<std::uint64_t> value) {
  if (auto checked = main_thread_only("window_set_progress"); !checked) return checked;
  if (!find_window(label)) return std::unexpected(no_window(label));
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const bool bus_known = (address && *address) ||
                         (runtime && *runtime == '/' && std::filesystem::exists(std::filesystem::path(runtime) / "bus"));
  if (!bus_known) return {};
  // Kept for the process: the last reference to the shared connection would close it, and with it
  // what is still queued.
  MainState& s = main_state();
  if (!s.session_bus) s.session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* bus = s.session_bus;
  if (!bus) return {};
  const bool shows_value = status == ProgressStatus::normal || status == ProgressStatus::paused ||
                           status == ProgressStatus::error;
  const double progress = shows_value ? double(std::min<std::uint64_t>(value.value_or(0), 100)) / 100.0 : 0.0;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(progress));
  g_variant_builder_add(&properties, "{sv}", "progress-visible", g_variant_new_boolean(status != ProgressStatus::none));
  const std::string application = "application://" + std::string(build::app_identifier) + ".desktop";
  std::string path = "/com/canonical/unity/launcherentry/";
  for (const char c : build::app_identifier) path += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  GError* error = nullptr;
  const bool sent = g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry",
                                                  "Update", g_variant_new("(sa{sv})", application.c_str(), &properties),
                                                  &error);
  if (!sent) g_error_free(error);  // best effort: nobody may be listening
  return {};
}

void set_window_event_handler(WindowEventHandler handler) {
  main_state().on_window_event = std::make_shared<WindowEventHandler>(std::move(handler));
}

void persist_window_state(std::filesystem::path file, std::function<bool(std::string_view label)> keep) {
  main_state().window_state = {std::move(file), std::move(keep)};
}

// ---------------------------------------------------------------- dialogs

namespace {

struct OpenDialog {
  std::vector<std::string> buttons;
  DialogAnswerHandler on_answer;
  bool answered = false;
};

// Hands the answer to a short-lived worker thread, once.
void answer_dialog(OpenDialog& dialog, DialogAnswer answer) {
  if (std::exchange(dialog.answered, true)) return;
  auto handler = std::make_shared<DialogAnswerHandler>(std::move(dialog.on_answer));
  auto worker = spawn_thread("dialog-answer", [handler, answer = std::move(answer)](std::stop_token) mutable {
    if (*handler) (*handler)(std::move(answer));
  });
  if (worker) {
    worker->detach();
  } else {
    // No thread to be had: the answer still comes, once, on this thread.
    err_line("QuenToriva: " + worker.error());
    run_guarded("Dialogantwort", [&] {
      if (*handler) (*handler)(std::move(answer));
    });
  }
}

void on_dialog_response(GtkDialog* widget, gint response, gpointer data) {
  OpenDialog& dialog = *static_cast<OpenDialog*>(data);
  DialogAnswer answer;
  if (response >= 0 && std::size_t(response) < dialog.buttons.size()) {
    answer = {DialogAnswer::Kind::button, dialog.buttons[std::size_t(response)]};
  } else if (response == GTK_RESPONSE_OK) {
    answer.kind = DialogAnswer::Kind::ok;
  } else if (response == GTK_RESPONSE_YES) {
    answer.kind = DialogAnswer::Kind::yes;
  } else if (response == GTK_RESPONSE_NO) {
    answer.kind = DialogAnswer::Kind::no;
  }
  answer_dialog(dialog, std::move(answer));
  gtk_widget_destroy(GTK_WIDGET(widget));
}

// Destroyed without a response (its parent went): cancel.
void on_dialog_destroy(GtkWidget*, gpointer data) { answer_dialog(*static_cast<OpenDialog*>(data), {}); }

void delete_dialog(gpointer data, GClosure*) { delete static_cast<OpenDialog*>(data); }

}  // namespace

Result show_message_dialog(MessageDialog dialog, DialogAnswerHandler on_answer) {
  if (auto checked = main_thread_only("show_message_dialog"); !checked) return checked;
  GtkWindow* parent = nullptr;
  if (!dialog.parent.empty()) {
    View* view = find_window(dialog.parent);
    if (!view) return std::unexpected(no_window(dialog.parent));
    parent = GTK_WINDOW(view->window);
  }
  GtkWidget* widget = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             dialog.buttons.empty() ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                             dialog.buttons.empty() ? GTK_BUTTONS_OK : GTK_BUTTONS_NONE, "%s",
                                             dialog.message.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  for (std::size_t i = 0; i < dialog.buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.buttons[i].c_str(), gint(i));
  }
  auto* open = new OpenDialog{std::move(dialog.buttons), std::move(on_answer)};
  g_signal_connect_data(widget, "response", G_CALLBACK(on_dialog_response), open, nullptr, GConnectFlags(0));
  // The last handler to go frees the record, after the destroy handler has run.
  g_signal_connect_data(widget, "destroy", G_CALLBACK(on_dialog_destroy), open, delete_dialog, GConnectFlags(0));
  gtk_widget_show(widget);
  return {};
}

// ---------------------------------------------------------------- start at sign-in

namespace {

struct AutostartPlace {
  std::filesystem::path config;
  std::filesystem::path program;
};

std::expected<AutostartPlace, std::string> autostart_place() {
  auto config = xdg::config_home();
  if (!config) return std::unexpected(std::string("Der Benutzerordner ist unbekannt."));
  auto program = xdg::executable_path();
  if (!program) return std::unexpected(std::string("Der Pfad des laufenden Programms ist unbekannt."));
  return AutostartPlace{std::move(*config), std::move(*program)};
}

const std::string no_package = "Ohne Paketidentität gibt es keine Startaufgabe.";

}  // namespace

std::expected<bool, std::string> autostart_entry_enabled() {
  const auto place = autostart_place();
  if (!place) return std::unexpected(place.error());
  return xdg::autostart_enabled(place->config, build::app_identifier, place->program);
}

Result autostart_entry_enable() {
  const auto place = autostart_place();
  if (!place) return std::unexpected(place.error());
  return xdg::enable_autostart(place->config, build::app_identifier, place->program, build::product_name);
}

Result autostart_entry_disable() {
  const auto config = xdg::config_home();
  if (!config) return std::unexpected(std::string("Der Benutzerordner ist unbekannt."));
  return xdg::disable_autostart(*config, build::app_identifier);
}

// A packaged start-up task needs a package identity, which no process has on Linux.
std::expected<void, AsyncFailure> startup_task_open(std::string_view) {
  return std::unexpected(AsyncFailure{AsyncFailure::Stage::start, no_package});
}

std::expected<std::int32_t, std::string> startup_task_state(std::string_view) { return std::unexpected(no_package); }

std::expected<std::int32_t, AsyncFailure> startup_task_request_enable(std::string_view) {
  return std::unexpected(AsyncFailure{AsyncFailure::Stage::start, no_package});
}

Result startup_task_disable(std::string_view) { return std::unexpected(no_package); }

// ---------------------------------------------------------------- jump list

// Linux has no jump list at run time: the tasks become desktop actions of the user's application
// entry, which the desktop's launcher shows.
struct JumpListBuild {
  std::vector<xdg::DesktopAction> actions;
};

std::expected<JumpListBuild*, std::string> jump_list_begin(std::string_view app_id) {
  if (app_id.empty()) return std::unexpected(std::string("Die Sprungliste braucht eine Anwendungskennung."));
  return new JumpListBuild;
}

Result jump_list_add_task(JumpListBuild* build, const JumpListTask& task) {
  if (!build) return std::unexpected(std::string("Keine Sprungliste im Aufbau."));
  if (task.program.empty() || task.title.empty()) {
    return std::unexpected(std::string("Die Aufgabe braucht ein Programm und einen Titel."));
  }
  build->actions.push_back({xdg::action_id(task.argument, build->actions), task.title,
                            {task.program.string(), task.argument}});
  return {};
}

Result jump_list_commit(JumpListBuild* build) {
  if (!build) return std::unexpected(std::string("Keine Sprungliste im Aufbau."));
  std::unique_ptr<JumpListBuild> owned(build);
  const auto data = xdg::data_home();
  const auto program = xdg::executable_path();
  if (!data || !program) return std::unexpected(std::string("Der Ort des Anwendungseintrags ist unbekannt."));
  auto written = xdg::update_application_entry(*data, build::app_identifier, *program, build::product_name,
                                               std::nullopt, std::move(owned->actions));
  if (!written) return std::unexpected(written.error());
  return {};
}

void jump_list_abort(JumpListBuild* build) { delete build; }

// ---------------------------------------------------------------- single instance and deep links

std::expected<InstanceRole, std::string> claim_single_instance(std::string_view app_identifier,
                                                               const std::vector<std::string>& arguments,
                                                               SecondInstanceHandler on_second) {
  auto handler = std::make_shared<SecondInstanceHandler>(std::move(on_second));
  return xdg::claim_user_single_instance(app_identifier, arguments, [handler](xdg::Handover handover) {
    return run_on_main([handler, handover = std::move(handover)]() mutable {
             if (*handler) (*handler)(std::move(handover.arguments), std::move(handover.working_folder));
           })
        .has_value();
  });
}

// The user's application entry names the schemes; the desktop reads it from there.
Result register_deep_link_schemes(const std::vector<std::string>& schemes) {
  const auto data = xdg::data_home();
  const auto program = xdg::executable_path();
  if (!data || !program) return std::unexpected(std::string("Der Ort des Anwendungseintrags ist unbekannt."));
  auto written = xdg::update_application_entry(*data, build::app_identifier, *program, build::product_name, schemes,
                                               std::nullopt);
  if (!written) return std::unexpected(written.error());
  // Best effort: refreshes the desktop's cache of scheme handlers, where the tool is installed.
  if (*written) (void)xdg::spawn_detached({"update-desktop-database", (*data / "applications").string()});
  return {};
}

// ---------------------------------------------------------------- process and package identity

std::optional<std::string> package_app_user_model_id() { return std::nullopt; }

Result set_process_app_user_model_id(std::string_view id) {
  main_state().process_id = std::string(id);
  return {};
}

std::optional<std::filesystem::path> current_executable_path() { return xdg::executable_path(); }

std::string_view runtime_name() { return "gtk"; }

// ---------------------------------------------------------------- opener

Result open_url(const Url& url) {
  const std::string href = url.href();
#ifdef QV_GTK_TEST_SEAMS
  if (main_state().test.opener_program) return xdg::spawn_detached({main_state().test.opener_program->string(), href});
#endif
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(href.c_str(), nullptr, &error)) return {};
  std::string message = "Die Adresse konnte nicht geöffnet werden: ";
  message += error ? error->message : "unbekannter Fehler";
  if (error) g_error_free(error);
  return std::unexpected(message);
}

#ifdef QV_GTK_TEST_SEAMS
void gtk::set_test_options(TestOptions options) { main_state().test = std::move(options); }
#endif

}  // namespace qv::platform
