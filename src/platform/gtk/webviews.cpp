// WebKitGTK web views: the engine's context, a window's own web view and child web views over it.
#include <algorithm>
#include <cmath>
#include <utility>

#include "base/output.hpp"
#include "base/thread.hpp"
#include "platform/desktop_linux.hpp"
#include "platform/gpu_linux.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/internal.hpp"

namespace qv::platform::gtk {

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
    navigation_started(view);
  } else if (event == WEBKIT_LOAD_REDIRECTED) {
    navigation_redirected(view);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    view.load_committed = true;
    navigation_committed(view, url);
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

namespace {

// The engine's folders: its data (cookies, storage) in the application's data folder, its caches
// in the application's cache folder.
struct EngineFolders {
  std::filesystem::path data, cache;
};

std::expected<EngineFolders, Error> engine_folders(std::string_view app_identifier) {
  const std::filesystem::path data = QV_TRY(xdg::user_data_folder(app_identifier, std::nullopt));
  const std::filesystem::path cache = QV_TRY(xdg::user_cache_folder(app_identifier, std::nullopt));
  return EngineFolders{data / "webkit", cache / "webkit"};
}

}  // namespace

// The script world of the shell's own in which the bridge channel's script runs and the channel exists.
constexpr const char* bridge_world = "quentoriva-bridge";

// A message on the bridge channel (only the channel script reaches it): a text goes on to the front's
// judgement.
void on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  const View& view = *static_cast<View*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  const auto handler = view.on_navigation;
  if (text && handler) backend::upcalls().deliver_bridge_message(view.label, std::string_view(text, size), *handler);
  g_bytes_unref(bytes);
}

WebKitWebContext* web_context() {
  MainState& s = main_state();
  if (s.context) return s.context;
  // Without the application's folders nothing is kept.
  const std::string app_identifier = product().app_identifier;
  if (app_identifier.empty()) {
    s.context = webkit_web_context_new_ephemeral();
  } else if (const auto folders = engine_folders(app_identifier)) {
    const std::string data = (folders->data / "data").string();
    const std::string cache = folders->cache.string();
    const GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    s.context = webkit_web_context_new_with_website_data_manager(manager.get());
    const std::string cookies = (folders->data / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(s.context), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    err_line(line_prefix(product().name) + folders.error().message);
    s.context = webkit_web_context_new_ephemeral();
  }
#ifdef QV_GTK_TEST_SEAMS
  if (s.test.certificate_file) {
    GError* raw_error = nullptr;
    const GObjectPtr<GTlsCertificate> certificate(
        g_tls_certificate_new_from_file(s.test.certificate_file->c_str(), &raw_error));
    const GErrorPtr error(raw_error);
    if (certificate) {
      for (const std::string& host : s.test.certificate_hosts) {
        webkit_web_context_allow_tls_certificate_for_host(s.context, certificate.get(), host.c_str());
      }
    } else {
      err_line(std::string("Testzertifikat nicht lesbar: ") + (error ? error->message : "?"));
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

// Makes the engine's web view for `spec`: its user scripts in the top frame at document start (the
// channel script in its own world, with the channel), the navigation decision, page-load and title
// events, kept presses. Takes the handlers of its WebViewSpec.
void build_webview(View& view, WebViewSpec& spec) {
  view.navigation = new_navigation();
  view.on_navigation = std::make_shared<NavigationHandler>(std::move(spec.on_navigation));
  view.on_page_load = std::make_shared<PageLoadHandler>(std::move(spec.on_page_load));
  view.on_title = std::make_shared<TitleHandler>(std::move(spec.on_title));

  const GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // In the page's own world without a world's name.
  const auto add_script = [&](const std::string& text, const char* world) {
    constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    constexpr auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(text.c_str(), frames, time, world, nullptr, nullptr)
              : webkit_user_script_new(text.c_str(), frames, time, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  };
  if (!spec.init_script.empty()) add_script(spec.init_script, nullptr);
  if (!spec.channel_script.empty()) {
    // Only the channel script's world has the channel: page and frame scripts see no handler.
    add_script(spec.channel_script, bridge_world);
    // Connected before it is registered, so that no message comes before its handler.
    const std::string signal = "script-message-received::" + std::string(bridge_channel);
    g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(on_bridge_message), &view);
    webkit_user_content_manager_register_script_message_handler_in_world(
        content.get(), std::string(bridge_channel).c_str(), bridge_world);
  }
  view.webview = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager", content.get(), nullptr));
  // Without a GPU the engine would composite in software, which under animations costs far more
  // than drawing the page without compositing. The folder is read once per run.
  static const bool no_render_node = !linux_gpu::has_render_node();
  bool software = no_render_node;
#ifdef QV_GTK_TEST_SEAMS
  const MainState& s = main_state();
  software = software || s.test.software_rendering;
#endif
  if (software) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view.webview),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
#ifdef QV_GTK_TEST_SEAMS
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

int to_pixels(double logical) { return int(std::lround(std::clamp(logical, 0.0, max_coordinate))); }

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

// Asks about the top frame's navigation to `url` (as `raw`) and starts it when allowed.
void start_navigation(View& view, const Url& url, std::string_view raw) {
  const std::string href = url.href();
  if (!ask(view, url, raw, FrameKind::top)) return;
  start_shell_navigation(view, href);
}

}  // namespace qv::platform::gtk

namespace qv::platform::backend {

using namespace gtk;

void navigate(std::string_view webview, const Url& url) { start_navigation(*find_view(webview), url, url.href()); }

void evaluate_script(std::string_view webview, std::string script) {
  webkit_web_view_evaluate_javascript(find_view(webview)->webview, script.data(), gssize(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void create_child_webview(std::string_view window, const WebViewBounds& bounds, WebViewSpec webview,
                          const std::optional<Url>& first) {
  MainState& s = main_state();
  View* parent = find_window(window);
  auto view = std::make_unique<View>();
  view->label = webview.label;
  view->window_label = std::string(window);
  view->child = true;
  view->window = parent->window;
  build_webview(*view, webview);
  GtkWidget* widget = GTK_WIDGET(view->webview);
  view->bounds = bounds;
  gtk_overlay_add_overlay(GTK_OVERLAY(parent->overlay), widget);
  View* raw = view.get();
  s.views.emplace(webview.label, std::move(view));
  note_seen(*raw);
  gtk_widget_show(widget);
  if (first) start_navigation(*raw, *first, webview.url);
}

void webview_show(std::string_view webview) { gtk_widget_show(GTK_WIDGET(find_view(webview)->webview)); }

void webview_hide(std::string_view webview) { gtk_widget_hide(GTK_WIDGET(find_view(webview)->webview)); }

void webview_focus(std::string_view webview) { gtk_widget_grab_focus(GTK_WIDGET(find_view(webview)->webview)); }

void webview_close(std::string_view webview) {
  GtkWidget* widget = GTK_WIDGET(find_view(webview)->webview);
  forget_view(std::string(webview));
  gtk_widget_destroy(widget);
}

namespace {

// A window's own web view fills its window: position and size apply to child web views only.
void change_bounds(std::string_view webview, const std::function<void(WebViewBounds&)>& change) {
  View& view = *find_view(webview);
  if (!view.child) return;
  WebViewBounds bounds = view.bounds;
  change(bounds);
  place_child(view, bounds);
}

}  // namespace

void webview_set_position(std::string_view webview, double x, double y) {
  change_bounds(webview, [x, y](WebViewBounds& bounds) {
    bounds.x = x;
    bounds.y = y;
  });
}

void webview_set_size(std::string_view webview, double width, double height) {
  change_bounds(webview, [width, height](WebViewBounds& bounds) {
    bounds.width = width;
    bounds.height = height;
  });
}

}  // namespace qv::platform::backend
