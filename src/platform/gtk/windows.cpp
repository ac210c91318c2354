// GTK top-level windows: their events and the window operations.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/output.hpp"
#include "base/thread.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/internal.hpp"

namespace qv::platform::gtk {

// Events other than close requests reach the handler as tasks of their own, after the signal.
void post_window_event(std::string label, WindowEvent event) {
  // The handler's answer matters only to a close request, which on_delete asks itself.
  post([label = std::move(label), event] { (void)backend::upcalls().deliver_window_event(label, event); });
}

// The close button: the handler decides; returning FALSE lets GTK destroy the window.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  const std::string label = static_cast<View*>(data)->label;
  return backend::upcalls().deliver_window_event(label, WindowEvent::close_requested) ? FALSE : TRUE;
}

// Disconnects the engine's and the window's signals from `view` and drops it.
void forget_view(const std::string& label) {
  MainState& s = main_state();
  const auto found = s.views.find(label);
  if (found == s.views.end()) return;
  View* view = found->second.get();
  g_signal_handlers_disconnect_by_data(view->webview, view);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view->webview), view);
  if (!view->child) g_signal_handlers_disconnect_by_data(view->window, view);
  s.views.erase(found);
  backend::upcalls().forget_view(label);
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

// States in which the window's size is the window manager's, not its own.
constexpr int managed_size = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;

bool sized_by_manager(GtkWidget* window) {
  GdkWindow* surface = gtk_widget_get_window(window);
  return surface && (gdk_window_get_state(surface) & managed_size) != 0;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  View& view = *static_cast<View*>(data);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  note_seen(view);
  if (!sized_by_manager(widget) && !view.normal_held) view.normal = View::Normal{width, height, x, y};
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

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
    View& view = *static_cast<View*>(data);
    view.normal_held = false;
    post_window_event(view.label, WindowEvent::maximized_changed);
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

void change_window(std::string_view label, const std::function<void(GtkWindow*)>& change) {
  change(GTK_WINDOW(find_window(label)->window));
}

// Whether the Wayland compositor lets a window be raised (xdg-activation); asked once, on a queue of
// our own so that GDK's events stay GDK's.
bool compositor_activates(GdkDisplay* display) {
  static std::optional<bool> answer;  // main thread only
  if (answer) return *answer;
  wl_display* connection = gdk_wayland_display_get_wl_display(display);
  wl_event_queue* queue = wl_display_create_queue(connection);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(connection));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  bool found = false;
  static constexpr wl_registry_listener listener{
      [](void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
        if (std::strcmp(interface, "xdg_activation_v1") == 0) *static_cast<bool*>(data) = true;
      },
      [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry_add_listener(registry, &listener, &found);
  const bool asked = wl_display_roundtrip_queue(connection, queue) >= 0;
  wl_registry_destroy(registry);
  wl_proxy_wrapper_destroy(wrapper);
  wl_event_queue_destroy(queue);
  if (asked) answer = found;
  return found;
}

// Raises the window: with the token of the start that asked, where the desktop wants one. A
// compositor without activation raises nothing: a window the user has lost (minimised, behind
// others) is mapped anew, unless it has just been shown.
void present(View& view, std::string_view token) {
  GtkWindow* window = GTK_WINDOW(view.window);
  GdkDisplay* display = gtk_widget_get_display(view.window);
  const std::string id(token);
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    if (!compositor_activates(display)) {
      if (!view.just_shown && !gtk_window_is_active(window)) {
        gtk_widget_hide(view.window);
        gtk_widget_show(view.window);
      }
    } else if (!id.empty()) {
      gdk_wayland_display_set_startup_notification_id(display, id.c_str());
    }
  } else if (!id.empty()) {
    gtk_window_set_startup_id(window, id.c_str());
  }
  gtk_window_present(window);
}

}  // namespace qv::platform::gtk

namespace qv::platform::backend {

using namespace gtk;

// ---------------------------------------------------------------- windows

void create_window(const WindowSpec& spec, const Placement& place, WebViewSpec webview,
                   const std::optional<Url>& first) {
  MainState& s = main_state();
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
  if (maximized) {
    // Restored maximised: it goes back to the restored size and place.
    view->normal = View::Normal{int(std::lround(width)), int(std::lround(height)), std::nullopt, std::nullopt};
    if (x && y) {
      view->normal->x = int(std::lround(*x));
      view->normal->y = int(std::lround(*y));
    }
    view->normal_held = true;
    gtk_window_maximize(GTK_WINDOW(window));
  }
  // Child web views lie over the window's own in an overlay.
  view->overlay = gtk_overlay_new();
  g_signal_connect(view->overlay, "get-child-position", G_CALLBACK(on_child_position), nullptr);
  gtk_container_add(GTK_CONTAINER(view->overlay), GTK_WIDGET(view->webview));
  gtk_container_add(GTK_CONTAINER(window), view->overlay);

  View* raw = view.get();
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), raw);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), raw);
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
  if (first) start_navigation(*raw, *first, webview.url);
}

void window_unminimize(std::string_view label) {
  change_window(label, [](GtkWindow* w) { gtk_window_deiconify(w); });
}

void window_show(std::string_view label) {
  View& view = *find_window(label);
  if (!gtk_widget_get_visible(view.window)) {
    // Mapped anew: a focus request right after need not map it again.
    view.just_shown = true;
    gtk::post([label = std::string(label)] {
      if (View* shown = find_window(label)) shown->just_shown = false;
    });
  }
  gtk_widget_show(view.window);
}

void window_hide(std::string_view label) {
  change_window(label, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

void window_focus(std::string_view label, std::string_view activation_token) {
  present(*find_window(label), activation_token);
}

void window_set_icon(std::string_view label, const RgbaIcon& icon) {
  change_window(label, [&icon](GtkWindow* w) {
    const GBytesPtr bytes(g_bytes_new(icon.pixels.data(), icon.pixels.size()));
    const GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                                 int(icon.width), int(icon.height), int(icon.width) * 4));
    gtk_window_set_icon(w, pixbuf.get());
  });
}

void window_minimize(std::string_view label) {
  change_window(label, [](GtkWindow* w) { gtk_window_iconify(w); });
}

void window_maximize(std::string_view label) {
  View& view = *find_window(label);
  // What it goes back to, should the window manager's new size arrive before its new state.
  if (!sized_by_manager(view.window) && view.width > 0) {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(view.window), &x, &y);
    view.normal = View::Normal{view.width, view.height, x, y};
    view.normal_held = true;
  }
  gtk_window_maximize(GTK_WINDOW(view.window));
}

void window_unmaximize(std::string_view label) {
  change_window(label, [](GtkWindow* w) { gtk_window_unmaximize(w); });
}

bool window_is_maximized(std::string_view label) {
  return gtk_window_is_maximized(GTK_WINDOW(find_window(label)->window));
}

void window_request_close(std::string_view label) {
  change_window(label, [label = std::string(label)](GtkWindow* w) {
    if (gtk_widget_get_realized(GTK_WIDGET(w))) {
      gtk_window_close(w);  // a delete event, as from the close button
      return;
    }
    // A window never shown has no delete event to send: the same decision, queued the same way.
    post([label] {
      View* view = find_window(label);
      if (view && backend::upcalls().deliver_window_event(label, WindowEvent::close_requested)) gtk_widget_destroy(view->window);
    });
  });
}

Result window_start_dragging(std::string_view label) {
  View* view = find_window(label);
  if (!view->last_press) return fail(ErrorKind::other, "Es ist keine Maustaste gedrückt.");
  const Press press = *view->last_press;
  view->last_press.reset();
  gtk_window_begin_move_drag(GTK_WINDOW(view->window), int(press.button), int(std::lround(press.x_root)),
                             int(std::lround(press.y_root)), press.time);
  return {};
}

void window_center(std::string_view label) {
  change_window(label, [](GtkWindow* w) {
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

void window_set_size(std::string_view label, double width, double height) {
  change_window(label, [width, height](GtkWindow* w) {
    gtk_window_resize(w, std::max(1, to_pixels(width)), std::max(1, to_pixels(height)));
  });
}

void window_set_position(std::string_view label, double x, double y) {
  change_window(label, [x, y](GtkWindow* w) {
    const auto coordinate = [](double value) {
      return int(std::lround(std::clamp(value, -max_coordinate - 1, max_coordinate)));
    };
    gtk_window_move(w, coordinate(x), coordinate(y));
  });
}

}  // namespace qv::platform::backend
