// Drags a file from a small window of its own onto the point (x, y) of the screen and drops it
// there, with the X server's test extension moving the pointer and pressing the button as a user
// would: e2e_drop <file> <x> <y>. Ends with 0 once the drop was made (whatever the target did).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Drag {
  std::string uri;
  int source_x = 0, source_y = 0, target_x = 0, target_y = 0;
  int step = 0;
  int code = 1;
};

constexpr int steps = 30;  // pointer moves from the source to the target, 30 ms apart
constexpr int hover = 40;  // moves over the target before the button is let go

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
  const Drag& drag = *static_cast<Drag*>(user);
  gchar* uris[] = {const_cast<gchar*>(drag.uri.c_str()), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

gboolean move(gpointer user) {
  Drag& drag = *static_cast<Drag*>(user);
  Display* display = gdk_x11_get_default_xdisplay();
  if (drag.step == 0) {
    XTestFakeMotionEvent(display, -1, drag.source_x, drag.source_y, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
  } else if (drag.step <= steps) {
    const int x = drag.source_x + (drag.target_x - drag.source_x) * drag.step / steps;
    const int y = drag.source_y + (drag.target_y - drag.source_y) * drag.step / steps;
    XTestFakeMotionEvent(display, -1, x, y, 0);
  } else if (drag.step < steps + hover) {
    // Lingers over the target while it decides whether it takes the drop (it asks its page).
    XTestFakeMotionEvent(display, -1, drag.target_x + drag.step % 2, drag.target_y, 0);
  } else if (drag.step == steps + hover) {
    XTestFakeMotionEvent(display, -1, drag.target_x, drag.target_y, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
  } else if (drag.step > steps + hover + 40) {
    drag.code = 0;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  XFlush(display);
  ++drag.step;
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  gtk_init(nullptr, nullptr);
  Drag drag;
  gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  if (!uri) return 2;
  drag.uri = uri;
  g_free(uri);
  drag.target_x = std::atoi(argv[2]);
  drag.target_y = std::atoi(argv[3]);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(window), 60, 60);
  GtkWidget* source = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), source);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(source, "drag-data-get", G_CALLBACK(on_data_get), &drag);
  // What became of the drag, for a test that fails.
  g_signal_connect(source, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     std::fputs("drag begun\n", stderr);
                   }), nullptr);
  g_signal_connect(source, "drag-failed", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
                     std::fprintf(stderr, "drag failed (%d)\n", int(result));
                     return FALSE;
                   }), nullptr);
  g_signal_connect(source, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) {
                     std::fputs("drag ended\n", stderr);
                   }), nullptr);
  gtk_widget_show_all(window);
  drag.source_x = 30;
  drag.source_y = 30;
  g_timeout_add(500, [](gpointer user) -> gboolean {
    g_timeout_add(30, move, user);
    return G_SOURCE_REMOVE;
  }, &drag);
  gtk_main();
  return drag.code;
}
