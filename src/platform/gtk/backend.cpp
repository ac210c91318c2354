// The Linux desktop: GTK 3 windows holding WebKitGTK 4.1 web views, the GLib main loop as the main
// thread, the opener through GIO. Single instance and data folders are the shared Linux pieces.
//
// WebKitGTK asks about a navigation before it knows the frame: the navigation action comes for the
// top frame and every iframe alike. A navigation is reported as FrameKind::top there only when its
// address carries the run's secret (which only the top frame's initialisation script holds), else
// as unknown. An https address allowed as unknown is asked about again as top at the response, if
// it turns out to be the top frame's main resource; an iframe's loads as it likes.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef QV_GTK_TEST_SEAMS
#include <glib-unix.h>

#include <csignal>
#endif

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/output.hpp"
#include "base/thread.hpp"
#include "platform/desktop_linux.hpp"
#include "platform/gtk/test_options.hpp"
#include "platform/platform.hpp"
#include "platform/single_instance_linux.hpp"
#include "platform/window_state_file.hpp"

namespace qv::platform {
namespace {

// Addresses waiting for their second question are few; more means the page floods navigations.
constexpr std::size_t max_pending_checks = 64;

struct View {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* webview = nullptr;
  std::shared_ptr<NavigationHandler> on_navigation;
  std::shared_ptr<PageLoadHandler> on_page_load;
  std::shared_ptr<TitleHandler> on_title;
  // The address the shell has let the top frame load (navigate, first address): not asked again.
  std::optional<std::string> approved;
  // https addresses allowed as unknown, to be asked about as top at their response.
  std::vector<std::string> pending_checks;
  // The top document's address, once committed (a cancelled or failed provisional load leaves it).
  std::optional<std::string> committed_url;
  // Whether the current load has committed: only those report page-load events, as in the
  // headless desktop, where a cancelled navigation reports none.
  bool load_committed = false;
};

// Touched on the main thread only.
struct MainState {
  std::map<std::string, std::unique_ptr<View>, std::less<>> views;
  std::string secret_key, secret;
  WebKitWebContext* context = nullptr;
  std::optional<std::filesystem::path> window_state_file;
  std::function<bool(std::string_view)> window_state_keep;
  std::optional<std::string> process_id;
  gtk::TestOptions test;
};

// Touched from any thread.
struct SharedState {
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
  return std::unexpected(std::string(operation) + " darf nur auf dem Hauptthread aufgerufen werden.");
}

std::string no_window(std::string_view label) { return "Es gibt kein Fenster \"" + std::string(label) + "\"."; }
std::string no_webview(std::string_view label) { return "Es gibt keine Webansicht \"" + std::string(label) + "\"."; }

View* find_view(std::string_view label) {
  const auto found = main_state().views.find(label);
  return found == main_state().views.end() ? nullptr : found->second.get();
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
bool ask(View& view, const Url& url, std::string_view raw, FrameKind frame) {
  const auto handler = view.on_navigation;
  if (!handler || !*handler) return true;
  bool allowed = false;
  const std::string label = view.label;
  run_guarded("Navigationsentscheidung", [&] { allowed = (*handler)(NavigationRequest{label, url, raw, frame}); });
  return allowed;
}

void remember_check(View& view, std::string uri) {
  if (view.pending_checks.size() >= max_pending_checks) view.pending_checks.erase(view.pending_checks.begin());
  view.pending_checks.push_back(std::move(uri));
}

bool take_check(View& view, std::string_view uri) {
  const auto found = std::find(view.pending_checks.begin(), view.pending_checks.end(), uri);
  if (found == view.pending_checks.end()) return false;
  view.pending_checks.erase(found);
  return true;
}

// The first question about an address the page (or an iframe, or the user) navigates to.
bool decide_action(View& view, const char* uri, bool new_window) {
  const std::string raw = uri ? uri : "";
  const auto url = parse_url(raw);
  if (!url) return false;
  const FrameKind frame = carries_secret(*url) ? FrameKind::top : FrameKind::unknown;
  const bool allowed = ask(view, *url, raw, frame);
  if (!allowed || frame != FrameKind::unknown || url->scheme != "https") return allowed;
  if (new_window) {
    // A new window would hold a top-level document: ask as its response would, then load nothing.
    (void)ask(view, *url, raw, FrameKind::top);
    return false;
  }
  remember_check(view, raw);
  return true;
}

// The second question, once the engine knows the address loads the top frame.
bool decide_top_level(View& view, const char* uri) {
  const std::string raw = uri ? uri : "";
  if (!take_check(view, raw)) return true;
  const auto url = parse_url(raw);
  if (!url) return false;
  return ask(view, *url, raw, FrameKind::top);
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
      const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
      if (!new_window && uri && view.approved && *view.approved == uri) {
        view.approved.reset();
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      if (decide_action(view, uri, new_window) && !new_window) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (decide_top_level(view, uri)) return FALSE;  // the engine's own handling (show or download)
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// A top-level https address that never got a response is judged as top here: an address the
// shell hands elsewhere leaves the page as it was, instead of an error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  View& view = *static_cast<View*>(data);
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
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
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    view.load_committed = true;
    view.committed_url = url;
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
  if (const char* uri = webkit_web_view_get_uri(webview)) view.committed_url = std::string(uri);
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

// The window stays: closing is the shell's decision (its close path handles it).
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

// ---------------------------------------------------------------- engine set-up

WebKitWebContext* web_context() {
  MainState& s = main_state();
  if (s.context) return s.context;
  s.context = webkit_web_context_get_default();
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

bool usable(const Monitor& monitor) {
  return std::isfinite(monitor.scale) && monitor.scale > 0 && monitor.width > 0 && monitor.height > 0;
}

void save_window_states() {
  MainState& s = main_state();
  if (!s.window_state_file || !s.window_state_keep) return;
  SavedWindows kept;
  for (const auto& [label, view] : s.views) {
    if (!s.window_state_keep(label)) continue;
    GtkWindow* window = GTK_WINDOW(view->window);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_get_position(window, &x, &y);
    kept[label] = SavedWindow{double(width), double(height), double(x), double(y), bool(gtk_window_is_maximized(window))};
  }
  if (kept.empty()) return;
  SavedWindows all = read_saved_windows(*s.window_state_file);
  for (auto& [label, window] : kept) all[label] = window;
  if (auto saved = write_saved_windows(*s.window_state_file, all); !saved) err_line("QuenToriva: " + saved.error());
}

Result change_window(std::string_view operation, std::string_view label, const std::function<void(GtkWindow*)>& change) {
  if (auto checked = main_thread_only(operation); !checked) return checked;
  View* view = find_view(label);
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
    if (shared().loop_ended) return std::unexpected(std::string("Die Ereignisschleife ist schon beendet."));
  }
  if (task) post(std::move(task));
  return {};
}

bool is_main_thread() { return on_main_thread(); }

std::expected<std::filesystem::path, std::string> app_data_folder(std::string_view app_identifier) {
  return xdg::user_data_folder(app_identifier, std::nullopt);
}

// ---------------------------------------------------------------- monitors

std::optional<Monitor> primary_monitor() {
  if (!on_main_thread()) return std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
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

bool webview_exists(std::string_view webview) { return on_main_thread() && find_view(webview) != nullptr; }

std::optional<std::string> webview_url(std::string_view webview) {
  if (!on_main_thread()) return std::nullopt;
  View* view = find_view(webview);
  if (!view) return std::nullopt;
  return view->committed_url;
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
    if (!parsed) return std::unexpected("Die Startadresse \"" + webview.url + "\" ist ungültig.");
    first = std::move(*parsed);
  }

  double width = spec.width, height = spec.height;
  std::optional<double> x = spec.x, y = spec.y;
  bool maximized = false;
  if (spec.prevent_overflow) {
    if (const auto monitor = primary_monitor(); monitor && usable(*monitor)) {
      width = std::min(width, monitor->width / monitor->scale);
      height = std::min(height, monitor->height / monitor->scale);
    }
  }
  if (s.window_state_file && s.window_state_keep && s.window_state_keep(spec.label)) {
    const SavedWindows saved = read_saved_windows(*s.window_state_file);
    if (const auto found = saved.find(spec.label); found != saved.end()) {
      width = found->second.width;
      height = found->second.height;
      x = found->second.x;
      y = found->second.y;
      maximized = found->second.maximized;
    }
  }

  auto view = std::make_unique<View>();
  view->label = spec.label;
  view->on_navigation = std::make_shared<NavigationHandler>(std::move(webview.on_navigation));
  view->on_page_load = std::make_shared<PageLoadHandler>(std::move(webview.on_page_load));
  view->on_title = std::make_shared<TitleHandler>(std::move(webview.on_title));

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!webview.init_script.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(webview.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  view->webview = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager", content, nullptr));
  g_object_unref(content);
#ifdef QV_GTK_TEST_SEAMS
  if (s.test.software_rendering) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view->webview),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (s.test.scripted_new_windows) {
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view->webview), TRUE);
  }
#endif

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
  if (x && y) gtk_window_move(GTK_WINDOW(window), int(std::lround(*x)), int(std::lround(*y)));
  if (maximized) gtk_window_maximize(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view->webview));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);

  View* raw = view.get();
  g_signal_connect(view->webview, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(view->webview, "load-failed", G_CALLBACK(on_load_failed), raw);
  g_signal_connect(view->webview, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(view->webview, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(view->webview, "notify::title", G_CALLBACK(on_title_changed), raw);
  g_signal_connect(view->webview, "notify::uri", G_CALLBACK(on_uri_changed), raw);
  s.views.emplace(spec.label, std::move(view));

  gtk_widget_show(GTK_WIDGET(raw->webview));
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

bool window_exists(std::string_view label) { return on_main_thread() && find_view(label) != nullptr; }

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
  if (icon.width == 0 || icon.height == 0 || icon.width > 4096 || icon.height > 4096 ||
      icon.pixels.size() != std::size_t{icon.width} * std::size_t{icon.height} * 4) {
    if (auto checked = main_thread_only("window_set_icon"); !checked) return checked;
    if (!find_view(label)) return std::unexpected(no_window(label));
    return std::unexpected(std::string("Das Fenstersymbol hat ungültige Maße."));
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

void persist_window_state(std::filesystem::path file, std::function<bool(std::string_view label)> keep) {
  main_state().window_state_file = std::move(file);
  main_state().window_state_keep = std::move(keep);
}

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

// Registration of the schemes with the desktop comes with the packaging; nothing to do here yet.
Result register_deep_link_schemes(const std::vector<std::string>&) { return {}; }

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
