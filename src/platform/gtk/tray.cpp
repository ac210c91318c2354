// The tray icon as a StatusNotifierItem on the session bus, registered with the desktop's
// StatusNotifierWatcher whenever one is there (again after it comes back). Without one the icon waits
// for it; that is logged once. A left click (Activate) reaches the icon handler on the main thread.
#include <unistd.h>

#include <string>
#include <utility>

#include "base/output.hpp"
#include "platform/gtk/internal.hpp"
#include "platform/gtk/tray_internal.hpp"

namespace qv::platform::gtk {
namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr std::string_view log_prefix = "QuenToriva Windows-Tray: ";

constexpr const char* item_xml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

Tray*& tray_slot() {
  static Tray* tray = nullptr;  // lives as long as the process, as the application owns it
  return tray;
}

// Said once per run: the desktop has no tray host now (or no session bus at all).
void note_no_host() {
  static bool said = false;
  if (said) return;
  said = true;
  err_line(std::string(log_prefix) +
           "Kein Tray-Host (StatusNotifierWatcher) erreichbar; das Symbol erscheint, sobald einer da ist.");
}

GVariant* pixmaps(const Tray& tray) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (!tray.argb.empty()) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, tray.argb.data(), tray.argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", tray.width, tray.height, bytes);
  }
  return g_variant_builder_end(&list);
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                       gpointer data) {
  const Tray& tray = *static_cast<Tray*>(data);
  const std::string_view property(name);
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string(tray.app_identifier.c_str());
  if (property == "Title") return g_variant_new_string(tray.tooltip.c_str());
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "WindowId") return g_variant_new_int32(0);
  if (property == "IconPixmap") return pixmaps(tray);
  if (property.ends_with("Pixmap")) return no_pixmaps();
  if (property == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tray.tooltip.c_str(), "");
  }
  if (property == "ItemIsMenu") return g_variant_new_boolean(tray.menu_on_left_click);
  if (property == "Menu") return g_variant_new_object_path(tray_menu_path);
  return g_variant_new_string("");  // the names of icons, overlays and movies: none
}

// The host's requests are answered at once; the handler runs afterwards on the main thread.
void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer data) {
  Tray* tray = static_cast<Tray*>(data);
  const std::string_view name(method);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  TrayIconEvent event;
  if (name == "Activate") {
    event.button = MouseButton::left;
  } else if (name == "SecondaryActivate") {
    event.button = MouseButton::middle;
  } else if (name == "ContextMenu") {
    event.button = MouseButton::right;
  } else {
    return;  // Scroll
  }
  post([tray, event] {
    if (tray->on_icon_event) tray->on_icon_event(event);
  });
}

const GDBusInterfaceVTable item_vtable{on_item_call, get_property, nullptr, {}};

void register_with_watcher(Tray& tray) {
  if (!tray.name_owned || !tray.watcher_present) return;
  g_dbus_connection_call(
      tray.bus, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
      g_variant_new("(s)", tray.bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (answer) g_variant_unref(answer);
        if (error) {
          err_line(std::string(log_prefix) + "Das Tray-Symbol konnte nicht angemeldet werden: " + error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

}  // namespace

Tray* current_tray() { return tray_slot(); }

}  // namespace qv::platform::gtk

namespace qv::platform::backend {

using namespace gtk;

Result create_tray(TraySpec spec) {
  auto tray = std::make_unique<Tray>();
  tray->app_identifier = product().app_identifier;
  tray->tooltip = std::move(spec.tooltip);
  tray->width = std::int32_t(spec.icon.width);
  tray->height = std::int32_t(spec.icon.height);
  tray->argb.reserve(spec.icon.pixels.size());
  for (std::size_t at = 0; at + 3 < spec.icon.pixels.size(); at += 4) {
    const auto* rgba = &spec.icon.pixels[at];
    tray->argb.insert(tray->argb.end(), {rgba[3], rgba[0], rgba[1], rgba[2]});
  }
  tray->menu = std::move(spec.menu);
  tray->menu_on_left_click = spec.menu_on_left_click;
  tray->on_menu_event = std::move(spec.on_menu_event);
  tray->on_icon_event = std::move(spec.on_icon_event);
  tray->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  Tray& kept = *tray;
  tray_slot() = tray.release();

  GError* error = nullptr;
  kept.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!kept.bus) {
    if (error) g_error_free(error);
    note_no_host();
    return {};
  }
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
  if (g_dbus_connection_register_object(kept.bus, tray_item_path, node->interfaces[0], &item_vtable, &kept, nullptr,
                                        &error) == 0 ||
      !export_tray_menu(kept)) {
    std::string message = "Das Tray-Symbol konnte nicht auf dem Sitzungsbus angeboten werden";
    if (error) {
      message += std::string(": ") + error->message;
      g_error_free(error);
    }
    return fail(ErrorKind::other, message + ".");
  }
  g_bus_own_name_on_connection(
      kept.bus, kept.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* owner = static_cast<Tray*>(data);
        owner->name_owned = true;
        register_with_watcher(*owner);
      },
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Tray*>(data)->name_owned = false; }, &kept,
      nullptr);
  g_bus_watch_name_on_connection(
      kept.bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* watched = static_cast<Tray*>(data);
        watched->watcher_present = true;
        register_with_watcher(*watched);
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* watched = static_cast<Tray*>(data);
        watched->watcher_present = false;
        note_no_host();
      },
      &kept, nullptr);
  return {};
}

void tray_set_text(std::string_view id, const std::string& text) {
  Tray* tray = current_tray();
  if (!tray) return;
  for (std::size_t i = 0; i < tray->menu.size(); ++i) {
    TrayMenuEntry& entry = tray->menu[i];
    if (entry.separator || entry.id != id) continue;
    entry.text = text;
    ++tray->revision;
    if (tray->bus) announce_menu_text(*tray, i);
  }
}

}  // namespace qv::platform::backend
