// The tray icon as a StatusNotifierItem on the session bus, registered with the desktop's
// StatusNotifierWatcher whenever one is there (again after it comes back, after a refusal with a short
// back-off, and whenever a host announces itself). Without one the icon waits for it; that is logged
// once. A left click (Activate) reaches the icon handler on the main thread.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "base/output.hpp"
#include "platform/gtk/internal.hpp"
#include "platform/gtk/tray_internal.hpp"

namespace qv::platform::gtk {
namespace {

constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";

// How the tray's lines start: the product's name and the tray.
std::string tray_prefix() { return line_prefix(product().name, "Windows-Tray"); }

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
  err_line(tray_prefix() +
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

// Whether a host shows the icon now, for any thread.
std::atomic<bool>& registered_now() {
  static std::atomic<bool> registered{false};
  return registered;
}

// Records whether a host shows the icon and tells the handler once the desktop has answered: while
// the name is being taken, a registration is under way or waits for its retry, there is no answer yet.
void settle(Tray& tray) {
  const bool registered = tray.watcher_present && tray.accepted && tray.host_present;
  registered_now().store(registered);
  const bool trying = tray.watcher_pending ||
                      (tray.watcher_present && (tray.name_pending || tray.registering || tray.reading_host ||
                                                tray.retry != 0 || tray.register_again));
  if (!registered && trying) return;
  if (tray.reported == registered) return;
  tray.reported = registered;
  post([tray = &tray, registered] {
    if (tray->on_host_changed) tray->on_host_changed(registered);
  });
}

void register_with_watcher(Tray& tray);

// A refused registration is tried again after 100 ms, 200 ms, ... up to 2 s apart, ten times; then
// only when a watcher or a host announces itself.
constexpr int max_refusals = 10;

void retry_later(Tray& tray) {
  if (tray.refusals > max_refusals || tray.retry != 0) return;
  const guint delay = std::min(100u << std::min(tray.refusals - 1, 5), 2000u);
  tray.retry = g_timeout_add(
      delay,
      [](gpointer data) -> gboolean {
        auto* waiting = static_cast<Tray*>(data);
        waiting->retry = 0;
        register_with_watcher(*waiting);
        return G_SOURCE_REMOVE;
      },
      &tray);
}

void stop_retrying(Tray& tray) {
  if (tray.retry != 0) g_source_remove(std::exchange(tray.retry, 0));
}

// Asks the watcher whether a host is there; an answer that is not a boolean counts as yes.
void read_host(Tray& tray) {
  tray.reading_host = true;
  g_dbus_connection_call(
      tray.bus, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* asking = static_cast<Tray*>(data);
        asking->reading_host = false;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        asking->host_present = true;
        if (answer) {
          GVariant* value = nullptr;
          g_variant_get(answer, "(v)", &value);
          if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) asking->host_present = g_variant_get_boolean(value);
          g_variant_unref(value);
          g_variant_unref(answer);
        }
        settle(*asking);
      },
      &tray);
}

void register_with_watcher(Tray& tray) {
  if (!tray.name_owned || !tray.watcher_present) return;
  if (tray.registering) {
    tray.register_again = true;
    return;
  }
  stop_retrying(tray);
  tray.registering = true;
  tray.register_again = false;
  g_dbus_connection_call(
      tray.bus, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
      g_variant_new("(s)", tray.bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* owner = static_cast<Tray*>(data);
        owner->registering = false;
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (answer) g_variant_unref(answer);
        if (error) {
          // Said once for a run of refusals.
          if (owner->refusals++ == 0) {
            err_line(tray_prefix() + "Das Tray-Symbol konnte nicht angemeldet werden: " + error->message);
          }
          g_error_free(error);
          owner->accepted = false;
          if (owner->register_again) {
            register_with_watcher(*owner);
          } else if (owner->watcher_present) {
            retry_later(*owner);
          }
        } else {
          owner->refusals = 0;
          owner->accepted = true;
          if (owner->register_again) {
            register_with_watcher(*owner);
          } else {
            read_host(*owner);
          }
        }
        settle(*owner);
      },
      &tray);
}

// A watcher or host that announces itself: registration starts afresh.
void register_afresh(Tray& tray) {
  tray.refusals = 0;
  stop_retrying(tray);
  register_with_watcher(tray);
}

void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                       gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  if (!tray->watcher_present) return;
  if (std::string_view(signal) == "StatusNotifierHostRegistered") {
    tray->host_present = true;
    register_afresh(*tray);
  } else if (tray->accepted && !tray->registering) {
    read_host(*tray);  // StatusNotifierHostUnregistered: another host may remain
  }
  settle(*tray);
}

}  // namespace

Tray* current_tray() { return tray_slot(); }

}  // namespace qv::platform::gtk

namespace qv::platform::backend {

using namespace gtk;

namespace {

// The tray's record: the TraySpec's menu and handlers, the icon as ARGB in network byte order.
std::unique_ptr<Tray> tray_of(TraySpec spec) {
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
  tray->on_host_changed = std::move(spec.on_host_changed);
  tray->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  return tray;
}

// Exports the item and its menu on the bus.
Result export_tray(Tray& tray) {
  GError* error = nullptr;
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
  if (g_dbus_connection_register_object(tray.bus, tray_item_path, node->interfaces[0], &item_vtable, &tray, nullptr,
                                        &error) != 0 &&
      export_tray_menu(tray)) {
    return {};
  }
  std::string message = "Das Tray-Symbol konnte nicht auf dem Sitzungsbus angeboten werden";
  if (error) {
    message += std::string(": ") + error->message;
    g_error_free(error);
  }
  return fail(ErrorKind::other, message + ".");
}

// Owns the item's name and follows the watcher and its hosts; each change registers afresh or
// settles the state.
void follow_watcher(Tray& tray) {
  // Hosts announce themselves through the watcher; any sender is taken, as a forged announcement
  // costs no more than one registration.
  for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
    (void)g_dbus_connection_signal_subscribe(tray.bus, nullptr, watcher_name, signal, watcher_path, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, &tray, nullptr);
  }
  g_bus_own_name_on_connection(
      tray.bus, tray.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* owner = static_cast<Tray*>(data);
        owner->name_pending = false;
        owner->name_owned = true;
        register_with_watcher(*owner);
        settle(*owner);
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* owner = static_cast<Tray*>(data);
        owner->name_pending = false;
        owner->name_owned = false;
        settle(*owner);
      },
      &tray, nullptr);
  g_bus_watch_name_on_connection(
      tray.bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* watched = static_cast<Tray*>(data);
        watched->watcher_pending = false;
        watched->watcher_present = true;
        watched->host_present = true;
        register_afresh(*watched);
        settle(*watched);
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* watched = static_cast<Tray*>(data);
        watched->watcher_pending = false;
        watched->watcher_present = false;
        watched->accepted = false;
        watched->refusals = 0;
        stop_retrying(*watched);
        note_no_host();
        settle(*watched);
      },
      &tray, nullptr);
}

}  // namespace

Result create_tray(TraySpec spec) {
  Tray& tray = *(tray_slot() = tray_of(std::move(spec)).release());
  GError* error = nullptr;
  tray.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!tray.bus) {  // no session bus: no host will ever show the icon
    if (error) g_error_free(error);
    note_no_host();
    tray.watcher_pending = false;
    settle(tray);
    return {};
  }
  QV_TRY(export_tray(tray));
  follow_watcher(tray);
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

bool tray_registered() { return registered_now().load(); }

}  // namespace qv::platform::backend
