// The tray's menu over the com.canonical.dbusmenu interface: the layout, the items' properties and
// the host's events. A chosen item reaches the menu handler on the main thread after the answer.
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/internal.hpp"
#include "platform/gtk/tray_internal.hpp"
#include "platform/tray_menu_requests.hpp"

namespace qv::platform::gtk {
namespace {

// Answers a host's calls on the exported menu object and announces changes by signals. GDBus hands
// a call to on_menu_call, which picks the answer function by method name; that function unpacks
// the arguments, checks them and finishes the invocation with a value or an error. On the bus the
// root is id 0 and the entry at index i of tray.menu is id i + 1, a mapping that the layout, the
// properties and the signals share. The Tray is reached by its registered address, so it has to
// stay in place while it is exported.
constexpr const char* menu_interface = "com.canonical.dbusmenu";
constexpr const char* invalid_args = "org.freedesktop.DBus.Error.InvalidArgs";

// GDBus checks a call's argument types against this description before on_menu_call runs, which is
// why the answer functions unpack without testing types. A changed signature here needs the same
// change in the matching g_variant_get or g_variant_new format.
constexpr const char* menu_xml = R"xml(
<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

using tray_menu::known_id;

// "_" marks a mnemonic in a label; a plain one is doubled.
std::string label_of(std::string_view text) {
  std::string label;
  for (const char c : text) {
    label += c;
    // "save_as" is sent as "save__as", which the host shows with one underscore. Going byte by
    // byte is fine for UTF-8, as no multi-byte character contains this byte.
    if (c == '_') label += '_';
  }
  return label;
}

// The properties a request's name list (as) asks for; an over-long list is refused before it is read.
std::expected<unsigned, std::string> wanted_of(GVariant* names) {
  // The views borrow their text from `names` ("&s" copies nothing), so the caller may release it
  // only after this returns. A null `names` counts as an empty list.
  std::vector<std::string_view> list;
  if (names) {
    const gsize count = g_variant_n_children(names);
    if (auto checked = tray_menu::check_property_name_count(count); !checked) {
      return std::unexpected(checked.error());
    }
    list.reserve(count);
    GVariantIter iter;
    g_variant_iter_init(&iter, names);
    const gchar* each = nullptr;
    while (g_variant_iter_next(&iter, "&s", &each)) list.emplace_back(each);
  }
  return tray_menu::wanted_properties(list);
}

// Takes over a floating `value` in either case, so callers can create it inside the call and need
// not look at the mask first.
void add(GVariantBuilder& properties, unsigned wanted, tray_menu::Property property, const char* name,
         GVariant* value) {
  if (wanted & property) {
    g_variant_builder_add(&properties, "{sv}", name, value);
  } else {
    // An unwanted value still has its floating reference: sinking it and then dropping it frees
    // it.
    g_variant_unref(g_variant_ref_sink(value));
  }
}

// There is no range check here: `id` must be 0 or lie between 1 and tray.menu.size(). The result
// is floating and is owned by the container it is put into; a caller that keeps it apart has to
// sink it.
GVariant* properties_of(const Tray& tray, std::int32_t id, unsigned wanted) {
  using namespace tray_menu;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  // The root has no entry behind it, so it must return before the index is formed: id 0 would give
  // index -1.
  if (id == 0) {
    add(properties, wanted, property_children_display, "children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&properties);
  }
  const TrayMenuEntry& entry = tray.menu[std::size_t(id) - 1];
  // A separator gets neither label nor enabled state, so asking for its "label" finds nothing.
  if (entry.separator) {
    add(properties, wanted, property_type, "type", g_variant_new_string("separator"));
  } else {
    add(properties, wanted, property_label, "label", g_variant_new_string(label_of(entry.text).c_str()));
    add(properties, wanted, property_enabled, "enabled", g_variant_new_boolean(entry.enabled));
  }
  add(properties, wanted, property_visible, "visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&properties);
}

// Only the root has children, so the recursion ends after one level. Depth 0 gives the root with
// an empty child list; a negative depth such as -1 is not 0 and gives the entries too.
GVariant* layout_of(const Tray& tray, std::int32_t id, std::int32_t depth, unsigned wanted) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0) {
    for (std::size_t i = 0; i < tray.menu.size(); ++i) {
      g_variant_builder_add(&children, "v", layout_of(tray, std::int32_t(i + 1), depth - 1, wanted));
    }
  }
  // The format consumes the floating properties and closes the `children` builder, so neither is
  // released here.
  return g_variant_new("(i@a{sv}av)", id, properties_of(tray, id, wanted), &children);
}

// The clicks of one call reach the menu handler on the main thread once the host has its answer. A
// click on an item whose earlier click still waits there is merged with it.
std::expected<std::vector<std::int32_t>, std::string> deliver_events(Tray& tray,
                                                                     std::span<const tray_menu::MenuEvent> events) {
  auto judged = tray_menu::judge_events(events, tray.menu);
  if (!judged) return std::unexpected(std::move(judged.error()));
  // Resizing keeps the marks of clicks still waiting and adds unmarked places for new entries.
  tray.click_pending.resize(tray.menu.size(), false);
  for (const std::size_t index : judged->clicked) {
    // Two clicks on one entry within the same call also end here: the first sets the mark, the
    // second is skipped.
    if (tray.click_pending[index]) continue;
    tray.click_pending[index] = true;
    // The task holds the tray's address and the entry's position, not copies, so the tray must
    // outlive it. The entry's own id is read only when the task runs.
    post([tray = &tray, index] {
      // Cleared before the handler is called, so that a click arriving while it runs is queued
      // again and not lost.
      tray->click_pending[index] = false;
      if (tray->on_menu_event) tray->on_menu_event(tray->menu[index].id);
    });
  }
  return std::move(judged->id_errors);
}

void return_ids(GDBusMethodInvocation* invocation, const std::vector<std::int32_t>& ids) {
  GVariantBuilder list;
  // With its type given, the builder also closes correctly without elements: no ids means an empty
  // array in the answer.
  g_variant_builder_init(&list, G_VARIANT_TYPE("ai"));
  for (const std::int32_t id : ids) g_variant_builder_add(&list, "i", id);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &list));
}

void answer_get_layout(Tray& tray, GVariant* parameters, GDBusMethodInvocation* invocation) {
  std::int32_t parent = 0, depth = 0;
  GVariant* names = nullptr;
  // "@as" hands over a reference of our own, which is released at the end whichever answer was
  // sent.
  g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
  const auto wanted = wanted_of(names);
  if (!wanted) {
    g_dbus_method_invocation_return_dbus_error(invocation, invalid_args, wanted.error().c_str());
  } else if (known_id(parent, tray.menu.size())) {
    // The revision sent with the layout is the same counter that LayoutUpdated carries, so the
    // host can match the two.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", tray.revision, layout_of(tray, parent, depth, *wanted)));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, invalid_args, "Unbekannter Menüeintrag.");
  }
  g_variant_unref(names);
}

void answer_get_group_properties(Tray& tray, GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariant* ids = nullptr;
  GVariant* names = nullptr;
  g_variant_get(parameters, "(@ai@as)", &ids, &names);
  gsize count = 0;
  // `asked` points into the data of `ids`, not to a copy, so `ids` is released only at the end.
  const auto* asked = static_cast<const std::int32_t*>(g_variant_get_fixed_array(ids, &count, sizeof(std::int32_t)));
  const auto answered = tray_menu::property_ids(std::span(asked, count), tray.menu.size());
  // Refused ids are carried over as the error of `wanted`, so one branch below answers for both
  // checks. The names are then not read.
  const auto wanted = answered ? wanted_of(names) : std::unexpected(answered.error());
  if (wanted) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(ia{sv})"));
    for (const std::int32_t id : *answered) {
      g_variant_builder_add(&list, "(i@a{sv})", id, properties_of(tray, id, *wanted));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&list)));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, invalid_args, wanted.error().c_str());
  }
  g_variant_unref(ids);
  g_variant_unref(names);
}

void answer_get_property(Tray& tray, GVariant* parameters, GDBusMethodInvocation* invocation) {
  std::int32_t id = 0;
  const gchar* property = nullptr;
  g_variant_get(parameters, "(i&s)", &id, &property);
  GVariant* value = nullptr;
  if (known_id(id, tray.menu.size())) {
    // Builds the full dictionary and looks the name up in it. A property the item does not have,
    // such as "enabled" on a separator, therefore gets the same error as an unknown id.
    GVariant* all = properties_of(tray, id, tray_menu::every_property);
    // The lookup returns a reference of its own, so the value survives the release of the
    // dictionary and needs its own release after the answer.
    value = g_variant_lookup_value(all, property, nullptr);
    g_variant_unref(g_variant_ref_sink(all));
  }
  if (value) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, invalid_args, "Unbekannte Eigenschaft.");
  }
}

void answer_event(Tray& tray, GVariant* parameters, GDBusMethodInvocation* invocation) {
  tray_menu::MenuEvent event;
  const gchar* event_name = nullptr;
  // The null places skip the event's data and timestamp. The name is borrowed from `parameters`
  // and is used before the call is answered.
  g_variant_get(parameters, "(i&svu)", &event.id, &event_name, nullptr, nullptr);
  event.name = event_name;
  const auto errors = deliver_events(tray, std::span(&event, 1));
  // A single event has no list for unknown ids in its answer, so a reported id becomes a D-Bus
  // error here, unlike in EventGroup.
  if (errors && errors->empty()) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, invalid_args, "Unbekannter Menüeintrag.");
  }
}

// The events of one group, read after their count is checked; the ids that were not known.
std::expected<std::vector<std::int32_t>, std::string> deliver_event_group(Tray& tray, GVariant* group) {
  const gsize count = g_variant_n_children(group);
  // Checked before the vectors are sized, so the sender's count cannot decide how much is
  // allocated.
  if (count > tray_menu::max_group_events) return std::unexpected(std::string("Zu viele Menüereignisse auf einmal."));
  // The children are kept until the names read from them have been used.
  std::vector<GVariant*> children(count);
  std::vector<tray_menu::MenuEvent> events(count);
  for (gsize i = 0; i < count; ++i) {
    children[i] = g_variant_get_child_value(group, i);
    const gchar* event_name = nullptr;
    g_variant_get(children[i], "(i&svu)", &events[i].id, &event_name, nullptr, nullptr);
    events[i].name = event_name;
  }
  auto errors = deliver_events(tray, events);
  // Reached for accepted and refused groups alike, as deliver_events returns its error as a value.
  for (GVariant* child : children) g_variant_unref(child);
  return errors;
}

void answer_event_group(Tray& tray, GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariant* group = g_variant_get_child_value(parameters, 0);
  const auto errors = deliver_event_group(tray, group);
  if (errors) {
    // Unknown ids are part of a normal answer here; an error is sent only when the group as a
    // whole was refused.
    return_ids(invocation, *errors);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, invalid_args, errors.error().c_str());
  }
  g_variant_unref(group);
}

void answer_about_to_show(Tray&, GVariant*, GDBusMethodInvocation* invocation) {
  // Whatever the id, the host is told that it needs no new layout before showing: changes are
  // announced by signals.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
}

void answer_about_to_show_group(Tray&, GVariant*, GDBusMethodInvocation* invocation) {
  // Empty arrays have no child to take a type from, so the element type is named.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                  g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
}

// An answer function must finish the invocation exactly once on each path; otherwise the host
// waits for its reply or the invocation is used after it was given up.
struct MenuMethod {
  std::string_view name;
  void (*answer)(Tray& tray, GVariant* parameters, GDBusMethodInvocation* invocation);
};
// A new method needs an entry here and a declaration in menu_xml: without the declaration GDBus
// turns the call away before it gets this far.
constexpr MenuMethod menu_methods[] = {
    {"GetLayout", answer_get_layout},
    {"GetGroupProperties", answer_get_group_properties},
    {"GetProperty", answer_get_property},
    {"Event", answer_event},
    {"EventGroup", answer_event_group},
    {"AboutToShow", answer_about_to_show},
    {"AboutToShowGroup", answer_about_to_show_group},
};

void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  const std::string_view name(method);
  for (const MenuMethod& known : menu_methods) {
    if (known.name == name) {
      known.answer(*static_cast<Tray*>(data), parameters, invocation);
      return;
    }
  }
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

// GDBus asks only for properties declared readable in menu_xml, so the last return can stand for
// the one name left. A newly declared property needs its own line before it.
GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                       gpointer) {
  const std::string_view property(name);
  if (property == "Version") return g_variant_new_uint32(3);
  if (property == "TextDirection") return g_variant_new_string("ltr");
  if (property == "Status") return g_variant_new_string("normal");
  return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

// No setter is needed, since the declared properties are read-only.
const GDBusInterfaceVTable menu_vtable{on_menu_call, get_property, nullptr, {}};

}  // namespace

bool export_tray_menu(Tray& tray) {
  // Parsed on the first call and kept for the rest of the run, so later exports use the same
  // description.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(menu_xml, nullptr);
  // An id of 0 means the registration failed, for instance because this interface is already
  // exported at the path; no signal is sent then.
  if (g_dbus_connection_register_object(tray.bus, tray_menu_path, node->interfaces[0], &menu_vtable, &tray, nullptr,
                                        nullptr) == 0) {
    return false;
  }
  // Sent after the registration, so a host that reacts at once finds the object. Parent 0 marks
  // the whole menu as changed.
  g_dbus_connection_emit_signal(tray.bus, nullptr, tray_menu_path, menu_interface, "LayoutUpdated",
                                g_variant_new("(ui)", tray.revision, 0), nullptr);
  return true;
}

// The new text must already be in tray.menu[index], and `index` must be within the menu. Index 2
// is announced as id 3. The revision stays as it is, because the structure has not changed.
void announce_menu_text(Tray& tray, std::size_t index) {
  const std::int32_t id = std::int32_t(index + 1);
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(label_of(tray.menu[index].text).c_str()));
  g_variant_builder_add(&updated, "(ia{sv})", id, &properties);
  // Without a destination the signal goes to each listener on the bus. The second array, for
  // removed properties, is empty but has to be there to match the signal's signature.
  g_dbus_connection_emit_signal(tray.bus, nullptr, tray_menu_path, menu_interface, "ItemsPropertiesUpdated",
                                g_variant_new("(a(ia{sv})@a(ias))", &updated, g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)), nullptr);
}

}  // namespace qv::platform::gtk
