/*
 * Holds the permission tables of the facilities and expands them into a catalogue that can be
 * searched and resolved. build_permission_catalogue turns each FacilityTable into a manifest: an
 * allow and a deny entry per command, the alias and scope entries, and a default set. The find
 * functions look up one facility, entry or set, and follow_reference walks from a reference
 * through nested sets to the entries behind it. Sets name their members as text, so a misspelt
 * member shows up only when it is followed, not when the catalogue is built.
 */
#include "config/permissions/catalogue.hpp"

#include <algorithm>
#include <span>

namespace qv {

namespace {

using Texts = std::span<const std::string_view>;

// An entry pair that departs from the naming rule: "allow-<name>" and "deny-<name>" over `command`.
struct CommandAlias {
  // Forms the entry ids only; no command of this name is allowed or denied by the pair.
  std::string_view name;
  // Stored in the entries as written, underscores included, since only ids are hyphenated.
  std::string_view command;
};

// An entry that allows no command but carries allowed scope values, each {"url": pattern}.
struct UrlScopeEntry {
  // The complete id: unlike a command name it gets no "allow-" prefix and is not hyphenated.
  std::string_view entry_id;
  Texts url_patterns;
};

// One facility: every command gets its two entries by the naming rule; aliases and scope entries
// are the few exceptions; the default set's members are in stored order.
struct FacilityTable {
  // Also the part of a reference before its last ':', so it may itself contain colons, as
  // "core:window" does.
  std::string_view key;
  Texts commands;
  // Ids without a colon are sought in this same facility; one with a colon names another facility.
  Texts default_members;
  std::span<const CommandAlias> aliases = {};
  std::span<const UrlScopeEntry> scope_entries = {};
};

constexpr std::string_view autostart_commands[] = {"disable", "enable", "is_enabled"};
constexpr std::string_view autostart_default[] = {"allow-enable", "allow-disable", "allow-is-enabled"};

// These members are sets of other facilities. "core:path:default" splits at its last colon into
// the facility "core:path" and the set "default", so following "core:default" gathers the defaults
// of all nine.
constexpr std::string_view core_default[] = {
    "core:path:default", "core:event:default",     "core:window:default",
    "core:webview:default", "core:app:default",    "core:image:default",
    "core:resources:default", "core:menu:default", "core:tray:default"};

constexpr std::string_view app_commands[] = {
    "app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
    "framework_version", "identifier", "name", "register_listener", "remove_data_store", "remove_listener",
    "set_app_theme", "set_dock_visibility", "supports_multiple_windows", "version"};
// Less than the full command list: entries such as "allow-app-hide" or "allow-remove-data-store"
// exist, but have to be referenced by themselves.
constexpr std::string_view app_default[] = {
    "allow-version", "allow-name", "allow-framework-version", "allow-identifier", "allow-bundle-type",
    "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"};

constexpr std::string_view event_commands[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view event_default[] = {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"};

constexpr std::string_view image_commands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view image_default[] = {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                                              "allow-size"};

constexpr std::string_view menu_commands[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked",
    "set_enabled", "set_icon", "set_text", "text"};
// Covers each menu command, though in a different order from the list above. A newly added command
// gets its entry pair from that list, but joins the default only when its id is added here.
constexpr std::string_view menu_default[] = {
    "allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
    "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
    "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
    "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked", "allow-set-checked", "allow-set-icon"};

constexpr std::string_view path_commands[] = {"basename", "dirname", "extname", "is_absolute",
                                              "join", "normalize", "resolve", "resolve_directory"};
constexpr std::string_view path_default[] = {"allow-resolve-directory", "allow-resolve", "allow-normalize",
                                             "allow-join", "allow-dirname", "allow-extname",
                                             "allow-basename", "allow-is-absolute"};

constexpr std::string_view resources_commands[] = {"close"};
constexpr std::string_view resources_default[] = {"allow-close"};

constexpr std::string_view tray_commands[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
constexpr std::string_view tray_default[] = {
    "allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
    "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
    "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"};

constexpr std::string_view webview_commands[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
    "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
    "webview_hide", "webview_position", "webview_show", "webview_size"};
// Creating, closing, moving or resizing a web view is not part of the default; such commands need
// their own allow entries.
constexpr std::string_view webview_default[] = {"allow-get-all-webviews", "allow-webview-position",
                                                "allow-webview-size", "allow-internal-toggle-devtools"};

constexpr std::string_view window_commands[] = {
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
    "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
    "maximize", "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
    "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
    "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
    "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
    "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
    "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
    "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
    "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
    "theme", "title", "toggle_maximize", "unmaximize", "unminimize"};
// Nearly all of these only read window state; "allow-internal-toggle-maximize" is the one that
// changes it. Commands such as "close", "set_size" and "start_dragging" must be allowed
// separately.
constexpr std::string_view window_default[] = {
    "allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
    "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
    "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
    "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
    "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
    "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
    "allow-internal-toggle-maximize"};

constexpr std::string_view deep_link_commands[] = {"get_current", "is_registered", "register", "unregister"};
// Registering and unregistering a scheme stay outside the default, as does asking whether one is
// registered.
constexpr std::string_view deep_link_default[] = {"allow-get-current"};

constexpr std::string_view dialog_commands[] = {"message", "open", "save"};
constexpr std::string_view dialog_default[] = {"allow-message", "allow-save", "allow-open"};
// "allow-ask" and "allow-confirm" both allow the command "message". In the same way "deny-ask"
// lists "message" as denied, so it names the whole command and not just one kind of dialog.
constexpr CommandAlias dialog_aliases[] = {{"ask", "message"}, {"confirm", "message"}};

constexpr std::string_view notification_commands[] = {
    "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
    "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
    "register_action_types", "register_listener", "remove_active", "request_permission", "show"};
constexpr std::string_view notification_default[] = {
    "allow-is-permission-granted", "allow-request-permission", "allow-notify", "allow-register-action-types",
    "allow-register-listener", "allow-cancel", "allow-get-pending", "allow-remove-active", "allow-get-active",
    "allow-check-permissions", "allow-show", "allow-batch", "allow-list-channels", "allow-delete-channel",
    "allow-create-channel", "allow-permission-state"};

constexpr std::string_view opener_commands[] = {"open_path", "open_url", "reveal_item_in_dir"};
// "allow-default-urls" is no command entry but the scope entry defined below; its id must match
// the one there, or following this set fails as unknown. "allow-open-path" is left out of the
// default.
constexpr std::string_view opener_default[] = {"allow-open-url", "allow-reveal-item-in-dir",
                                               "allow-default-urls"};
constexpr std::string_view opener_default_urls[] = {"mailto:*", "tel:*", "http://*", "https://*"};
constexpr UrlScopeEntry opener_scope_entries[] = {{"allow-default-urls", opener_default_urls}};

constexpr std::string_view store_commands[] = {"clear", "delete", "entries", "get", "get_store", "has", "keys",
                                               "length", "load", "reload", "reset", "save", "set", "values"};
constexpr std::string_view store_default[] = {
    "allow-load", "allow-get-store", "allow-set", "allow-get", "allow-has", "allow-delete", "allow-clear",
    "allow-reset", "allow-keys", "allow-values", "allow-entries", "allow-length", "allow-reload",
    "allow-save"};

constexpr std::string_view window_state_commands[] = {"filename", "restore_state", "save_window_state"};
constexpr std::string_view window_state_default[] = {"allow-filename", "allow-restore-state",
                                                     "allow-save-window-state"};

// Keys must differ, as the catalogue holds one manifest per key. "core" has no commands and exists
// only for its default set, while "opener" passes empty aliases to reach the scope entries that
// come after them.
constexpr FacilityTable facility_tables[] = {
    {"autostart", autostart_commands, autostart_default},
    {"core", {}, core_default},
    {"core:app", app_commands, app_default},
    {"core:event", event_commands, event_default},
    {"core:image", image_commands, image_default},
    {"core:menu", menu_commands, menu_default},
    {"core:path", path_commands, path_default},
    {"core:resources", resources_commands, resources_default},
    {"core:tray", tray_commands, tray_default},
    {"core:webview", webview_commands, webview_default},
    {"core:window", window_commands, window_default},
    {"deep-link", deep_link_commands, deep_link_default},
    {"dialog", dialog_commands, dialog_default, dialog_aliases},
    {"notification", notification_commands, notification_default},
    {"opener", opener_commands, opener_default, {}, opener_scope_entries},
    {"store", store_commands, store_default},
    {"window-state", window_state_commands, window_state_default},
};

// Replaces every underscore: "get_by_id" becomes "get-by-id". Two commands of one facility that
// differ only in '_' and '-' would therefore share their ids.
std::string hyphenated(std::string_view command) {
  std::string text(command);
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

// The ids derive from `name`, the listed command from `command`. For a plain command both are the
// same text, so "is_enabled" yields "allow-is-enabled" and "deny-is-enabled", each listing
// "is_enabled"; aliases pass two different texts.
void add_entry_pair(ByteOrderMap<PermissionEntry>& entries, std::string_view name, std::string_view command) {
  PermissionEntry allow;
  allow.entry_id = allow_entry_id(name);
  allow.allowed_commands.emplace_back(command);
  PermissionEntry deny;
  deny.entry_id = deny_entry_id(name);
  deny.denied_commands.emplace_back(command);
  // The id serves both as the key and as a field of the entry, so an entry reached by pointer can
  // still be named without its map.
  entries.emplace(allow.entry_id, std::move(allow));
  entries.emplace(deny.entry_id, std::move(deny));
}

FacilityManifest build_facility(const FacilityTable& table) {
  FacilityManifest facility;
  // The members keep their table order, which is also the order in which follow visits them.
  facility.default_set = PermissionSetEntry{"default", "", {table.default_members.begin(), table.default_members.end()}};
  for (std::string_view command : table.commands) add_entry_pair(facility.entries, command, command);
  for (const auto& alias : table.aliases) add_entry_pair(facility.entries, alias.name, alias.command);
  for (const auto& scoped : table.scope_entries) {
    PermissionEntry entry;
    entry.entry_id = std::string(scoped.entry_id);
    // The scope values are absent until this call creates an empty list; the push_back below needs
    // one to exist. Command entries never get here, so theirs stay absent.
    entry.allowed_scope_values.emplace();
    for (std::string_view pattern : scoped.url_patterns) {
      // One value per pattern, such as {"url": "mailto:*"}; the pattern is stored as text and not
      // interpreted here.
      entry.allowed_scope_values->push_back(Json::object({{"url", std::string(pattern)}}));
    }
    facility.entries.emplace(entry.entry_id, std::move(entry));
  }
  return facility;
}

}  // namespace

// Builds a new catalogue on each call. The lookups below hand out pointers into the catalogue they
// are given, so a caller must keep that object alive and must not look things up in a temporary.
PermissionCatalogue build_permission_catalogue() {
  PermissionCatalogue catalogue;
  for (const auto& table : facility_tables) catalogue.emplace(std::string(table.key), build_facility(table));
  return catalogue;
}

std::string allow_entry_id(std::string_view command) { return "allow-" + hyphenated(command); }

std::string deny_entry_id(std::string_view command) { return "deny-" + hyphenated(command); }

// Only a leading "core:" is dropped and the command keeps its underscores: "core:window" with
// "set_size" gives "plugin:window|set_size", "dialog" with "open" gives "plugin:dialog|open". A
// facility named "window" would thus collide with "core:window".
std::string command_key(std::string_view facility_key, std::string_view command) {
  constexpr std::string_view core_prefix = "core:";
  if (facility_key.starts_with(core_prefix)) facility_key.remove_prefix(core_prefix.size());
  std::string key = "plugin:";
  key.append(facility_key).push_back('|');
  key.append(command);
  return key;
}

// An unknown key is an ordinary outcome and gives nullptr; the key must be the full one, with its
// "core:" prefix where it has one.
const FacilityManifest* find_facility(const PermissionCatalogue& catalogue, std::string_view facility_key) {
  const auto found = catalogue.find(facility_key);
  return found == catalogue.end() ? nullptr : &found->second;
}

const PermissionEntry* find_entry(const FacilityManifest& facility, std::string_view entry_id) {
  const auto found = facility.entries.find(entry_id);
  return found == facility.entries.end() ? nullptr : &found->second;
}

// The default set is compared first, so a named set with the same id would never be found.
// build_facility fills no named sets, which leaves "default" as the only set id in a catalogue
// built here.
const PermissionSetEntry* find_set(const FacilityManifest& facility, std::string_view set_id) {
  if (facility.default_set && facility.default_set->set_id == set_id) return &*facility.default_set;
  const auto found = facility.named_sets.find(set_id);
  return found == facility.named_sets.end() ? nullptr : &found->second;
}

namespace {

// Resolves one reference depth first, calling itself for each member of a set. `followed` and
// `reached` are shared by the whole walk and only grow; `error` is written just before returning
// false, and each level passes that false straight up.
bool follow(const PermissionCatalogue& catalogue, std::string_view from_facility, std::string_view reference,
            std::vector<const PermissionSetEntry*>& followed, std::vector<ReachedEntry>& reached,
            std::string& error) {
  std::string_view facility_key = from_facility;
  std::string_view identifier = reference;
  // Splits at the last colon, because facility keys contain colons themselves:
  // "core:window:allow-close" means "allow-close" in "core:window". Without a colon the reference
  // stays in the facility it was found in.
  if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
    facility_key = reference.substr(0, colon);
    identifier = reference.substr(colon + 1);
  }
  const auto facility = catalogue.find(facility_key);
  if (facility == catalogue.end()) {
    error = "Die Berechtigung „" + std::string(reference) + "“ nennt einen unbekannten Bereich.";
    return false;
  }
  // Sets are tried before entries, so a set would hide an entry of the same id.
  if (const auto* set = find_set(facility->second, identifier)) {
    // Sets are compared by address, which identifies them within one catalogue. A set met again
    // counts as success, since its members are already gathered or being gathered further up the
    // recursion.
    if (std::find(followed.begin(), followed.end(), set) != followed.end()) return true;
    // Must happen before the members are walked: two sets that name each other would otherwise
    // recurse without end.
    followed.push_back(set);
    for (const auto& member : set->members) {
      // Members are resolved from the facility that owns the set, not from where the walk came.
      // "core:default" leads to "core:event:default", whose member "allow-listen" must be sought
      // in "core:event" and not in "core".
      if (!follow(catalogue, facility->first, member, followed, reached, error)) return false;
    }
    return true;
  }
  if (const auto* entry = find_entry(facility->second, identifier)) {
    // Entries are not checked for repeats as sets are, so one listed by two different sets appears
    // twice in the result.
    reached.push_back({facility->first, entry});
    return true;
  }
  error = "Die Berechtigung „" + std::string(reference) + "“ ist unbekannt.";
  return false;
}

}  // namespace

// Gives the entries in the order the walk meets them: "default" in "autostart" yields
// "allow-enable", "allow-disable" and "allow-is-enabled". A reference straight to an entry yields
// just that one, and a set without members an empty list.
std::expected<std::vector<ReachedEntry>, std::string> follow_reference(const PermissionCatalogue& catalogue,
                                                                       std::string_view facility_key,
                                                                       std::string_view reference) {
  std::vector<const PermissionSetEntry*> followed;
  std::vector<ReachedEntry> reached;
  std::string error;
  // A single unresolved member fails the whole reference; the entries gathered up to then are
  // dropped, so no caller works with a partial list.
  if (!follow(catalogue, facility_key, reference, followed, reached, error)) return std::unexpected(error);
  return reached;
}

}  // namespace qv
