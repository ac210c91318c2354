// GTK monitors: the primary one and the rest, with their working areas.
#include <gdk/gdkx.h>

#include <algorithm>

#include "platform/gtk/internal.hpp"

namespace qv::platform::backend {

using namespace gtk;

namespace {

// GDK answers the whole output for the working area where it knows none: always on Wayland, and on
// X11 when no window manager publishes _NET_WORKAREA.
bool work_area_known(GdkMonitor* monitor) {
  GdkDisplay* display = gdk_monitor_get_display(monitor);
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  return gdk_x11_screen_supports_net_wm_hint(gdk_display_get_default_screen(display),
                                             gdk_atom_intern_static_string("_NET_WORKAREA"));
}

Monitor monitor_record(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  // GDK gives logical pixels; the record holds physical ones.
  return Monitor{area.x * scale, area.y * scale, std::uint32_t(std::max(0, area.width)) * std::uint32_t(scale),
                 std::uint32_t(std::max(0, area.height)) * std::uint32_t(scale), double(scale),
                 work_area_known(monitor)};
}

}  // namespace

std::expected<Monitor, Error> primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail(ErrorKind::not_found, "Es ist keine Anzeige geöffnet.");
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return fail(ErrorKind::not_found, "Die Anzeige meldet keinen Bildschirm.");
  return monitor_record(monitor);
}

std::vector<Monitor> monitors() {
  std::vector<Monitor> all;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return all;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary) all.push_back(monitor_record(primary));
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor && monitor != primary) all.push_back(monitor_record(monitor));
  }
  return all;
}

}  // namespace qv::platform::backend
