// The display going away (a log-out ends the X server or the Wayland compositor): noticed on the
// connection before the toolkit, whose own reaction ends the process with code 1, and answered
// with the orderly exit without touching the dead connection again.
#include <X11/Xlib.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <poll.h>
#include <wayland-client.h>

#include "platform/gtk/internal.hpp"

namespace qv::platform::gtk {
namespace {

struct WatchSource {
  GSource source;
  gpointer tag;
  int fd;
};

bool hung_up(int fd) {
  pollfd probe{fd, 0, 0};
  return ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Asked before the toolkit's event source in every iteration (a higher priority): when the
// connection has gone, the toolkit's source is neither prepared (a Wayland flush) nor checked
// (a read) in that iteration, and the loop ends with it.
gboolean watch_prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return loop_state().display_lost || hung_up(reinterpret_cast<WatchSource*>(source)->fd);
}

gboolean watch_check(GSource* source) {
  auto* watch = reinterpret_cast<WatchSource*>(source);
  return loop_state().display_lost ||
         (g_source_query_unix_fd(source, watch->tag) & (G_IO_HUP | G_IO_ERR | G_IO_NVAL)) != 0;
}

gboolean watch_dispatch(GSource*, GSourceFunc, gpointer) {
  loop_state().display_lost = true;
  backend::upcalls().exit_app(0);
  // No further iteration: the toolkit's source would flush or read the dead connection.
  end_loop_now();
  return G_SOURCE_REMOVE;
}

GSourceFuncs watch_funcs{watch_prepare, watch_check, watch_dispatch, nullptr, nullptr, nullptr};

// Xlib calls these on whatever thread meets the lost connection. The toolkit's own handler ends the
// process at once; these only note the loss, which the watch answers on the main thread.
int on_x_io_error(Display*) {
  loop_state().display_lost = true;
  return 0;
}

void on_x_io_error_exit(Display*, void*) { loop_state().display_lost = true; }

}  // namespace

void watch_display_connection() {
  GdkDisplay* display = gdk_display_get_default();
  int fd = -1;
  if (GDK_IS_X11_DISPLAY(display)) {
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    fd = ConnectionNumber(xdisplay);
    XSetIOErrorHandler(on_x_io_error);
    XSetIOErrorExitHandler(xdisplay, on_x_io_error_exit, nullptr);
  } else if (GDK_IS_WAYLAND_DISPLAY(display)) {
    fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
  }
  if (fd < 0) return;
  GSource* source = g_source_new(&watch_funcs, sizeof(WatchSource));
  auto* watch = reinterpret_cast<WatchSource*>(source);
  watch->fd = fd;
  watch->tag = g_source_add_unix_fd(source, fd, GIOCondition(G_IO_HUP | G_IO_ERR));
  g_source_set_priority(source, GDK_PRIORITY_EVENTS - 10);
  g_source_set_name(source, "display-loss");
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace qv::platform::gtk
