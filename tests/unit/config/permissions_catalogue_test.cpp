/*
 * Holds the permission catalogue against an independent written-out table: per facility the
 * commands, the entry count and the default set in its stored order. Small lookup helpers share
 * one catalogue built on first use and throw when a name is unknown, so a mistyped name fails the
 * test that used it. Further tests check byte order, the rule that ties entry names to command
 * names, and the few entries that break it. The last part follows references from sets to entries,
 * including unknown names and sets that lead back to themselves, and checks how command keys are
 * spelled.
 */
#include "config/permissions/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
namespace {

// Built once and never changed, so references to its entries stay valid between calls. Several
// tests depend on that when they compare the address of an entry with a pointer that a lookup
// returned.
const PermissionCatalogue& catalogue() {
  static const PermissionCatalogue built = build_permission_catalogue();
  return built;
}

const FacilityManifest& facility(std::string_view key) {
  const auto* found = find_facility(catalogue(), key);
  // Throwing allows the helper to return a reference, which cannot be null. GoogleTest reports the
  // uncaught exception as a failure of the running test, with the key in the message.
  if (found == nullptr) throw std::runtime_error("no facility " + std::string(key));
  return *found;
}

const PermissionEntry& entry(std::string_view facility_key, std::string_view id) {
  // The facility is resolved first, so an unknown facility is reported as such and not as an
  // unknown entry.
  const auto* found = find_entry(facility(facility_key), id);
  if (found == nullptr) throw std::runtime_error("no entry " + std::string(id));
  return *found;
}

using Texts = std::vector<std::string>;

// Independent byte-wise order: unsigned bytes, a prefix first.
bool byte_less(std::string_view a, std::string_view b) {
  // The cast matters where char is signed: the byte 0xC3 would then be -61 and sort before "Z"
  // (90), while as unsigned it is 195 and sorts after it.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// Returns the keys in the map's own iteration order, which is what lets the callers test that
// order.
template <class Map>
Texts keys_of(const Map& map) {
  Texts keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

// Joins allowed and denied commands, and the set drops repeats. In "dialog", six entries name
// "message" and it still counts once, which is why 10 entries give 3 commands.
std::set<std::string> commands_of(const FacilityManifest& manifest) {
  std::set<std::string> commands;
  for (const auto& [id, e] : manifest.entries) {
    commands.insert(e.allowed_commands.begin(), e.allowed_commands.end());
    commands.insert(e.denied_commands.begin(), e.denied_commands.end());
  }
  return commands;
}

// Expected contents of one facility. The counts stand beside the lists on purpose, so a slip in a
// long list shows up as a disagreement with its number.
struct FacilityRow {
  std::string_view key;
  std::size_t entries;
  std::size_t commands;
  std::size_t members;
  std::string_view first_entry;  // empty: no entries
  std::string_view last_entry;
  std::string_view command_list;  // every command, sorted, space-separated
  std::string_view member_list;   // the default set in stored order, space-separated
};

// The rows must stay in byte order of their keys, because a later test compares this sequence with
// the catalogue's. Long lists are built from adjacent literals that join without a separator, so
// each break needs its space at the end of one piece or the start of the next.
constexpr FacilityRow facility_rows[] = {
    {"autostart", 6, 3, 3, "allow-disable", "deny-is-enabled",
     "disable enable is_enabled",
     "allow-enable allow-disable allow-is-enabled"},
    {"core", 0, 0, 9, "", "",
     "",
     "core:path:default core:event:default core:window:default core:webview:default core:app:default "
     "core:image:default core:resources:default core:menu:default core:tray:default"},
    {"core:app", 30, 15, 8, "allow-app-hide", "deny-version",
     "app_hide app_show bundle_type default_window_icon fetch_data_store_identifiers framework_version "
     "identifier name register_listener remove_data_store remove_listener set_app_theme "
     "set_dock_visibility supports_multiple_windows version",
     "allow-version allow-name allow-framework-version allow-identifier allow-bundle-type "
     "allow-register-listener allow-remove-listener allow-supports-multiple-windows"},
    {"core:event", 8, 4, 4, "allow-emit", "deny-unlisten",
     "emit emit_to listen unlisten",
     "allow-listen allow-unlisten allow-emit allow-emit-to"},
    {"core:image", 10, 5, 5, "allow-from-bytes", "deny-size",
     "from_bytes from_path new rgba size",
     "allow-new allow-from-bytes allow-from-path allow-rgba allow-size"},
    {"core:menu", 44, 22, 22, "allow-append", "deny-text",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
     "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
     "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text",
     "allow-new allow-append allow-prepend allow-insert allow-remove allow-remove-at allow-items allow-get"
     " allow-popup allow-create-default allow-set-as-app-menu allow-set-as-window-menu allow-text "
     "allow-set-text allow-is-enabled allow-set-enabled allow-set-accelerator "
     "allow-set-as-windows-menu-for-nsapp allow-set-as-help-menu-for-nsapp allow-is-checked "
     "allow-set-checked allow-set-icon"},
    {"core:path", 16, 8, 8, "allow-basename", "deny-resolve-directory",
     "basename dirname extname is_absolute join normalize resolve resolve_directory",
     "allow-resolve-directory allow-resolve allow-normalize allow-join allow-dirname allow-extname "
     "allow-basename allow-is-absolute"},
    {"core:resources", 2, 1, 1, "allow-close", "deny-close",
     "close",
     "allow-close"},
    {"core:tray", 24, 12, 12, "allow-get-by-id", "deny-set-visible",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible",
     "allow-new allow-get-by-id allow-remove-by-id allow-set-icon allow-set-menu allow-set-tooltip "
     "allow-set-title allow-set-visible allow-set-temp-dir-path allow-set-icon-as-template "
     "allow-set-icon-with-as-template allow-set-show-menu-on-left-click"},
    {"core:webview", 36, 18, 4, "allow-clear-all-browsing-data", "deny-webview-size",
     "clear_all_browsing_data create_webview create_webview_window get_all_webviews "
     "internal_toggle_devtools print reparent set_webview_auto_resize set_webview_background_color "
     "set_webview_focus set_webview_position set_webview_size set_webview_zoom webview_close webview_hide "
     "webview_position webview_show webview_size",
     "allow-get-all-webviews allow-webview-position allow-webview-size allow-internal-toggle-devtools"},
    {"core:window", 156, 78, 28, "allow-activity-name", "deny-unminimize",
     "activity_name available_monitors center close create current_monitor cursor_position destroy "
     "get_all_windows hide inner_position inner_size internal_toggle_maximize is_always_on_top is_closable"
     " is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized is_minimizable "
     "is_minimized is_resizable is_visible maximize minimize monitor_from_point outer_position outer_size "
     "primary_monitor request_user_attention scale_factor scene_identifier set_always_on_bottom "
     "set_always_on_top set_background_color set_badge_count set_badge_label set_closable "
     "set_content_protected set_cursor_grab set_cursor_icon set_cursor_position set_cursor_visible "
     "set_decorations set_effects set_enabled set_focus set_focusable set_fullscreen set_icon "
     "set_ignore_cursor_events set_max_size set_maximizable set_min_size set_minimizable set_overlay_icon "
     "set_position set_progress_bar set_resizable set_shadow set_simple_fullscreen set_size "
     "set_size_constraints set_skip_taskbar set_theme set_title set_title_bar_style "
     "set_visible_on_all_workspaces show start_dragging start_resize_dragging theme title toggle_maximize "
     "unmaximize unminimize",
     "allow-get-all-windows allow-scale-factor allow-inner-position allow-outer-position allow-inner-size "
     "allow-outer-size allow-is-fullscreen allow-is-minimized allow-is-maximized allow-is-focused "
     "allow-is-decorated allow-is-resizable allow-is-maximizable allow-is-minimizable allow-is-closable "
     "allow-is-visible allow-is-enabled allow-title allow-current-monitor allow-primary-monitor "
     "allow-monitor-from-point allow-available-monitors allow-cursor-position allow-theme "
     "allow-is-always-on-top allow-activity-name allow-scene-identifier allow-internal-toggle-maximize"},
    {"deep-link", 8, 4, 1, "allow-get-current", "deny-unregister",
     "get_current is_registered register unregister",
     "allow-get-current"},
    {"dialog", 10, 3, 3, "allow-ask", "deny-save",
     "message open save",
     "allow-message allow-save allow-open"},
    {"notification", 32, 16, 16, "allow-batch", "deny-show",
     "batch cancel check_permissions create_channel delete_channel get_active get_pending "
     "is_permission_granted list_channels notify permission_state register_action_types register_listener "
     "remove_active request_permission show",
     "allow-is-permission-granted allow-request-permission allow-notify allow-register-action-types "
     "allow-register-listener allow-cancel allow-get-pending allow-remove-active allow-get-active "
     "allow-check-permissions allow-show allow-batch allow-list-channels allow-delete-channel "
     "allow-create-channel allow-permission-state"},
    {"opener", 7, 3, 3, "allow-default-urls", "deny-reveal-item-in-dir",
     "open_path open_url reveal_item_in_dir",
     "allow-open-url allow-reveal-item-in-dir allow-default-urls"},
    {"store", 28, 14, 14, "allow-clear", "deny-values",
     "clear delete entries get get_store has keys length load reload reset save set values",
     "allow-load allow-get-store allow-set allow-get allow-has allow-delete allow-clear allow-reset "
     "allow-keys allow-values allow-entries allow-length allow-reload allow-save"},
    {"window-state", 6, 3, 3, "allow-filename", "deny-save-window-state",
     "filename restore_state save_window_state",
     "allow-filename allow-restore-state allow-save-window-state"},
};

// Splits at single spaces. "open save" gives "open" from 0 to 4, then starts at 5 and takes "save"
// up to the end. An empty text gives an empty list, which is what "core" needs for its commands;
// two spaces in a row would give an empty word and fail the comparison.
Texts words(std::string_view text) {
  Texts result;
  for (std::size_t start = 0; start < text.size();) {
    // find returns npos after the last space, and min turns that into the end of the text. The
    // start then moves to size + 1, which ends the loop.
    const auto end = std::min(text.find(' ', start), text.size());
    result.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

class FacilityTest : public testing::TestWithParam<FacilityRow> {};

TEST_P(FacilityTest, CountsAndEnds) {
  const FacilityRow& row = GetParam();
  const FacilityManifest& manifest = facility(row.key);

  EXPECT_EQ(manifest.entries.size(), row.entries);
  const auto commands = commands_of(manifest);
  EXPECT_EQ(commands.size(), row.commands);
  // The set iterates in sorted order, so the command list in the row has to be sorted as well.
  EXPECT_EQ(Texts(commands.begin(), commands.end()), words(row.command_list));
  // "core" has no entries, and begin() and rbegin() of an empty map must not be dereferenced.
  if (!row.first_entry.empty()) {
    EXPECT_EQ(manifest.entries.begin()->first, row.first_entry);
    EXPECT_EQ(manifest.entries.rbegin()->first, row.last_entry);
  }

  // Stops before the dereference below when a facility has no default set.
  ASSERT_TRUE(manifest.default_set.has_value());
  const PermissionSetEntry& set = *manifest.default_set;
  EXPECT_EQ(set.set_id, "default");
  EXPECT_EQ(set.summary, "");
  EXPECT_EQ(set.members.size(), row.members);
  // Order counts here: members are compared in the sequence in which they are stored, not as a
  // set.
  EXPECT_EQ(set.members, words(row.member_list));
  EXPECT_TRUE(manifest.named_sets.empty());
  EXPECT_FALSE(manifest.scope_schema.has_value());
  // Entries and sets are looked up separately: "default" is found as a set and never as an entry.
  // The address check on the next line shows that the lookup returns the stored set itself.
  EXPECT_EQ(find_entry(manifest, "default"), nullptr);
  EXPECT_EQ(find_set(manifest, "default"), &set);

  // Every default set but that of "core" names "allow-" entries of its own facility, each once.
  if (row.key != "core") {
    // Putting the members in a set drops repeats, so a smaller size would reveal a name listed
    // twice.
    const std::set<std::string> distinct(set.members.begin(), set.members.end());
    EXPECT_EQ(distinct.size(), set.members.size());
    for (const auto& member : set.members) {
      EXPECT_TRUE(member.starts_with("allow-")) << member;
      EXPECT_NE(find_entry(manifest, member), nullptr) << member;
    }
  }

  // The map holds each entry under its own identifier, in byte order.
  const Texts keys = keys_of(manifest.entries);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), byte_less));
  for (const auto& [key, e] : manifest.entries) EXPECT_EQ(key, e.entry_id);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, FacilityTest, testing::ValuesIn(facility_rows),
                         [](const testing::TestParamInfo<FacilityRow>& info) {
                           // GoogleTest allows just letters, digits and underscores in these
                           // names, so "core:app" becomes "core_app" and "deep-link" becomes
                           // "deep_link". The results must also differ from each other, which a
                           // new facility key has to respect.
                           std::string name(info.param.key);
                           std::replace_if(name.begin(), name.end(), [](char c) { return c == ':' || c == '-'; }, '_');
                           return name;
                         });

TEST(PermissionCatalogue, TotalsAndFacilityOrder) {
  Texts expected_keys;
  for (const auto& row : facility_rows) expected_keys.emplace_back(row.key);
  // Compares two vectors, so an additional facility, an absent one and a wrong order each fail.
  EXPECT_EQ(keys_of(catalogue()), expected_keys);

  std::size_t entries = 0, members = 0, sets = 0;
  for (const auto& [key, manifest] : catalogue()) {
    entries += manifest.entries.size();
    if (manifest.default_set) {
      // Default sets and named sets are counted together. With 17 default sets and no named ones
      // the total is 17.
      ++sets;
      members += manifest.default_set->members.size();
    }
    sets += manifest.named_sets.size();
  }
  EXPECT_EQ(catalogue().size(), 17u);
  EXPECT_EQ(entries, 423u);
  EXPECT_EQ(members, 144u);
  EXPECT_EQ(sets, 17u);
}

TEST(PermissionCatalogue, MapsCompareBytesUnsigned) {
  // A byte above 0x7f sorts after ASCII, which a signed char comparison would get wrong.
  const ByteOrderMap<int> map = {{"\xC3\xA4", 0}, {"z", 0}, {"core:app", 0}, {"core", 0}, {"Z", 0}};
  // "Z" (0x5A) precedes the lower-case letters, "core" precedes "core:app" because a prefix comes
  // first, and the two-byte "ä" comes last because it starts with 0xC3.
  EXPECT_EQ(keys_of(map), (Texts{"Z", "core", "core:app", "z", "\xC3\xA4"}));
  const Texts facilities = keys_of(catalogue());
  EXPECT_TRUE(std::is_sorted(facilities.begin(), facilities.end(), byte_less));
}

TEST(PermissionCatalogue, SharedBeginningsSortShorterFirst) {
  const auto next_after = [](std::string_view facility_key, std::string_view id) {
    const auto& entries = facility(facility_key).entries;
    auto found = entries.find(id);
    EXPECT_NE(found, entries.end()) << id;
    // The increment runs only when the entry was found, since stepping past end() is not allowed.
    // It also moves the iterator that the last branch reads, so found->first is already the
    // following key; an entry with no successor gives an empty string.
    return found == entries.end() || ++found == entries.end() ? std::string() : found->first;
  };
  EXPECT_EQ(next_after("core:event", "allow-emit"), "allow-emit-to");
  EXPECT_EQ(next_after("core:menu", "allow-remove"), "allow-remove-at");
  EXPECT_EQ(next_after("core:path", "allow-resolve"), "allow-resolve-directory");
  // The names part after "window": a hyphen (0x2D) is smaller than "s" (0x73), so the
  // "window-menu" entry comes first.
  EXPECT_EQ(next_after("core:menu", "allow-set-as-window-menu"), "allow-set-as-windows-menu-for-nsapp");
  EXPECT_EQ(next_after("core:app", "allow-remove-data-store"), "allow-remove-listener");

  // Within a facility all "allow-" entries come before all "deny-" entries.
  for (const auto& [key, manifest] : catalogue()) {
    // Reset for each facility, because the order of "allow-" before "deny-" holds within one
    // facility and starts afresh in the next.
    bool seen_deny = false;
    for (const auto& [id, e] : manifest.entries) {
      if (id.starts_with("deny-")) seen_deny = true;
      else EXPECT_FALSE(seen_deny) << key << " " << id;
    }
  }
}

// Takes its own copy to edit, and turns a command name into the form used in entry names:
// "set_title" becomes "set-title".
std::string hyphens(std::string text) {
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

// True for a non-empty text made of the letters a to z and the characters in the given alphabet.
// Digits and capitals fail, and so does an empty text, which all_of alone would accept.
bool only(std::string_view text, std::string_view alphabet) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [alphabet](char c) {
    return (c >= 'a' && c <= 'z') || alphabet.find(c) != std::string_view::npos;
  });
}

TEST(PermissionCatalogue, NamingRuleGivesEveryEntryButTheListedExceptions) {
  // These five break the rule that an entry is named after its command. The dialog ones stand for
  // "message", and the opener one names no command at all. Out of 423 entries, 418 remain for the
  // rule.
  const std::set<std::pair<std::string, std::string>> exceptions = {
      {"dialog", "allow-ask"},  {"dialog", "allow-confirm"}, {"dialog", "deny-ask"},
      {"dialog", "deny-confirm"}, {"opener", "allow-default-urls"}};
  std::size_t ruled = 0;
  for (const auto& [key, manifest] : catalogue()) {
    for (const auto& [id, e] : manifest.entries) {
      EXPECT_TRUE(only(id, "-")) << id;
      // The spelling check comes before this skip, so the exceptions must still be lower-case and
      // hyphenated.
      if (exceptions.contains({key, id})) continue;
      ++ruled;
      const bool allow = id.starts_with("allow-");
      // Picks the list that the prefix speaks of and the one that must stay empty. A name with
      // neither prefix would be handled as a denial and then fail the comparison with "deny-"
      // below.
      const auto& named = allow ? e.allowed_commands : e.denied_commands;
      const auto& other = allow ? e.denied_commands : e.allowed_commands;
      // Has to stop the test, because the lines below read named[0].
      ASSERT_EQ(named.size(), 1u) << key << " " << id;
      EXPECT_TRUE(other.empty()) << key << " " << id;
      EXPECT_TRUE(only(named[0], "_")) << named[0];
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + hyphens(named[0])) << key;
      // Both name builders are tried on each command, whichever of the two entries the loop is at.
      EXPECT_EQ(allow_entry_id(named[0]), "allow-" + hyphens(named[0]));
      EXPECT_EQ(deny_entry_id(named[0]), "deny-" + hyphens(named[0]));
    }
    // Each command has exactly its two entries.
    for (const auto& command : commands_of(manifest)) {
      EXPECT_NE(find_entry(manifest, "allow-" + hyphens(command)), nullptr) << key << " " << command;
      EXPECT_NE(find_entry(manifest, "deny-" + hyphens(command)), nullptr) << key << " " << command;
    }
  }
  // Makes sure the loop really reached the entries. A stale exception that matches nothing would
  // also show, because the number would then be too high.
  EXPECT_EQ(ruled, 418u);

  EXPECT_EQ(entry("autostart", "allow-is-enabled").allowed_commands, Texts{"is_enabled"});
  EXPECT_TRUE(entry("autostart", "allow-is-enabled").denied_commands.empty());
  EXPECT_EQ(entry("autostart", "deny-is-enabled").denied_commands, Texts{"is_enabled"});
  EXPECT_TRUE(entry("autostart", "deny-is-enabled").allowed_commands.empty());
  EXPECT_EQ(entry("core:event", "allow-emit").allowed_commands, Texts{"emit"});
  EXPECT_EQ(entry("core:window", "deny-set-visible-on-all-workspaces").denied_commands,
            Texts{"set_visible_on_all_workspaces"});
  EXPECT_EQ(entry("core:webview", "allow-internal-toggle-devtools").allowed_commands,
            Texts{"internal_toggle_devtools"});
  EXPECT_EQ(entry("store", "allow-get-store").allowed_commands, Texts{"get_store"});
  EXPECT_EQ(entry("core:tray", "deny-set-temp-dir-path").denied_commands, Texts{"set_temp_dir_path"});
}

TEST(PermissionCatalogue, AbsentFieldsStayAbsent) {
  for (const auto& [key, manifest] : catalogue()) {
    for (const auto& [id, e] : manifest.entries) {
      EXPECT_FALSE(e.summary.has_value()) << key << " " << id;
      EXPECT_FALSE(e.denied_scope_values.has_value()) << key << " " << id;
      EXPECT_FALSE(e.target_platforms.has_value()) << key << " " << id;
      EXPECT_EQ(e.revision, 0u) << key << " " << id;
      // True for a single entry of the whole catalogue. Comparing has_value() with it tests both
      // sides at once: that entry must have scope values, and the others must have none, where an
      // empty list would already be wrong.
      const bool scoped = key == "opener" && id == "allow-default-urls";
      EXPECT_EQ(e.allowed_scope_values.has_value(), scoped) << key << " " << id;
    }
  }
}

struct MissingCase {
  std::string_view facility_key;
  std::string_view id;
};

TEST(PermissionCatalogue, IdentifiersAFacilityDoesNotHoldFindNothing) {
  // The first rows use entry names that exist in other facilities: "allow-close" is found in
  // "core:window" and "core:resources" but not in "core:menu". The later ones are close
  // misspellings, with an underscore, a capital, a trailing hyphen or space or no prefix, and the
  // last is the name of a set.
  const MissingCase cases[] = {
      {"core", "allow-close"},          {"core:menu", "allow-close"},       {"core:resources", "allow-join"},
      {"core:webview", "allow-set-icon"}, {"core:tray", "allow-print"},   {"notification", "allow-ask"},
      {"dialog", "allow-get-current"},  {"store", "allow-default-urls"},    {"window-state", "allow-open-url"},
      {"core:window", "allow-set_title"}, {"core:window", "set_title"},   {"core:window", "allow-toggle-maximize-"},
      {"core:window", "Allow-title"},    {"core:window", "allow-title "}, {"autostart", "default"},
  };
  for (const auto& c : cases) EXPECT_EQ(find_entry(facility(c.facility_key), c.id), nullptr) << c.facility_key << " " << c.id;
  // Facility keys are matched whole as well: neither the bare prefix "core:" nor the short group
  // name "window" finds anything.
  EXPECT_EQ(find_facility(catalogue(), "core:"), nullptr);
  EXPECT_EQ(find_facility(catalogue(), "window"), nullptr);
  EXPECT_EQ(find_facility(catalogue(), "Core"), nullptr);
}

TEST(PermissionCatalogue, DialogAliasesGrantAndDenyMessage) {
  struct Row {
    std::string_view id;
    Texts allowed;
    Texts denied;
  };
  const Row rows[] = {
      {"allow-ask", {"message"}, {}},   {"allow-confirm", {"message"}, {}}, {"allow-message", {"message"}, {}},
      {"allow-open", {"open"}, {}},     {"allow-save", {"save"}, {}},      {"deny-ask", {}, {"message"}},
      {"deny-confirm", {}, {"message"}}, {"deny-message", {}, {"message"}}, {"deny-open", {}, {"open"}},
      {"deny-save", {}, {"save"}},
  };
  // Collects the names in row order for the comparison with the map's keys below, so the rows have
  // to stay in byte order.
  Texts ids;
  for (const auto& row : rows) {
    ids.emplace_back(row.id);
    const auto& e = entry("dialog", row.id);
    EXPECT_EQ(e.allowed_commands, row.allowed) << row.id;
    EXPECT_EQ(e.denied_commands, row.denied) << row.id;
  }
  EXPECT_EQ(keys_of(facility("dialog").entries), ids);
  EXPECT_EQ(commands_of(facility("dialog")), (std::set<std::string>{"message", "open", "save"}));
  EXPECT_EQ(facility("dialog").default_set->members, (Texts{"allow-message", "allow-save", "allow-open"}));
}

TEST(PermissionCatalogue, OpenerScopeValuesAndDefaultSet) {
  const auto& urls = entry("opener", "allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty());
  EXPECT_TRUE(urls.denied_commands.empty());
  ASSERT_TRUE(urls.allowed_scope_values.has_value());
  const std::vector<Json> expected = {Json::parse(R"({"url":"mailto:*"})"), Json::parse(R"({"url":"tel:*"})"),
                                      Json::parse(R"({"url":"http://*"})"), Json::parse(R"({"url":"https://*"})")};
  // The values are compared as parsed JSON, so spacing in the text does not matter, but the order
  // of the four does.
  EXPECT_EQ(*urls.allowed_scope_values, expected);
  for (const auto& value : *urls.allowed_scope_values) EXPECT_EQ(value.size(), 1u);

  EXPECT_EQ(keys_of(facility("opener").entries),
            (Texts{"allow-default-urls", "allow-open-path", "allow-open-url", "allow-reveal-item-in-dir",
                   "deny-open-path", "deny-open-url", "deny-reveal-item-in-dir"}));
  EXPECT_EQ(facility("opener").default_set->members,
            (Texts{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));

  const auto reached = follow_reference(catalogue(), "opener", "opener:default");
  ASSERT_TRUE(reached.has_value()) << reached.error();
  ASSERT_EQ(reached->size(), 3u);
  // The scope entry is third because the default set names it last. The equal address shows that
  // the walk hands out pointers into the catalogue, which therefore has to outlive the result.
  EXPECT_EQ((*reached)[2].entry, &urls);
  std::set<std::string> allowed;
  for (const auto& r : *reached) {
    allowed.insert(r.entry->allowed_commands.begin(), r.entry->allowed_commands.end());
    EXPECT_TRUE(r.entry->denied_commands.empty());
  }
  // Three entries are reached but just two commands, as the scope entry adds none. Opening a path
  // stays outside the default set.
  EXPECT_EQ(allowed, (std::set<std::string>{"open_url", "reveal_item_in_dir"}));
}

TEST(PermissionCatalogue, DefaultSetsKeepStoredOrder) {
  // Facilities whose stored default set is not in sorted order; rebuilding it sorted must differ.
  for (std::string_view key : {"autostart", "core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                               "core:tray", "core:webview", "core:window", "dialog", "notification", "opener",
                               "store"}) {
    // "core:resources", "deep-link" and "window-state" are not in the list, because their default
    // sets are already sorted, two of them with a single member, and the inequality below would
    // fail.
    Texts members = facility(key).default_set->members;
    Texts sorted = members;
    std::sort(sorted.begin(), sorted.end(), byte_less);
    EXPECT_NE(members, sorted) << key;
  }
  EXPECT_EQ(facility("core").default_set->members,
            (Texts{"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                   "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                   "core:tray:default"}));
  EXPECT_EQ(facility("autostart").default_set->members,
            (Texts{"allow-enable", "allow-disable", "allow-is-enabled"}));
  EXPECT_EQ(facility("core:app").default_set->members[2], "allow-framework-version");
  EXPECT_EQ(facility("store").default_set->members,
            (Texts{"allow-load", "allow-get-store", "allow-set", "allow-get", "allow-has", "allow-delete",
                   "allow-clear", "allow-reset", "allow-keys", "allow-values", "allow-entries", "allow-length",
                   "allow-reload", "allow-save"}));
}

// The commands that following `reference` allows, in reach order; fails the test on denials.
Texts allowed_by(std::string_view reference) {
  // The starting facility is "core", but the callers pass full references such as
  // "core:event:default", which name their facility themselves.
  const auto reached = follow_reference(catalogue(), "core", reference);
  EXPECT_TRUE(reached.has_value()) << reached.error();
  Texts commands;
  // The check above does not end the function, and a fatal one cannot be used where a value is
  // returned, so this return keeps the loop from reading a result that is not there.
  if (!reached) return commands;
  for (const auto& r : *reached) {
    EXPECT_TRUE(r.entry->denied_commands.empty()) << r.entry->entry_id;
    // Appending keeps repeats and order, so callers can compare the exact sequence and not merely
    // the contents.
    commands.insert(commands.end(), r.entry->allowed_commands.begin(), r.entry->allowed_commands.end());
  }
  return commands;
}

TEST(PermissionCatalogue, ResolvingDefaultSets) {
  EXPECT_EQ(allowed_by("core:event:default"), (Texts{"listen", "unlisten", "emit", "emit_to"}));
  EXPECT_EQ(allowed_by("core:resources:default"), Texts{"close"});
  EXPECT_EQ(allowed_by("core:webview:default"),
            (Texts{"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}));
  EXPECT_EQ(allowed_by("core:menu:default").size(), 22u);
  EXPECT_EQ(allowed_by("core:path:default").size(), 8u);
  EXPECT_EQ(allowed_by("core:tray:default").size(), 12u);

  const Texts window = allowed_by("core:window:default");
  EXPECT_EQ(window.size(), 28u);
  EXPECT_EQ(window.back(), "internal_toggle_maximize");
  // The window defaults read state; the one toggle among them is the last member, checked just
  // above.
  for (const auto& command : window) EXPECT_FALSE(command.starts_with("set_")) << command;

  // "core" gathers the nine group sets: 8+4+5+22+8+1+12+4+28 commands.
  const auto reached = follow_reference(catalogue(), "core", "core:default");
  ASSERT_TRUE(reached.has_value());
  EXPECT_EQ(reached->size(), 92u);
  // The walk goes through a nested set completely before the next member. "core" lists the path
  // group first and the tray group last, so the first and last entries reached belong to those
  // two.
  EXPECT_EQ(reached->front().facility_key, "core:path");
  EXPECT_EQ(reached->front().entry->entry_id, "allow-resolve-directory");
  EXPECT_EQ(reached->back().facility_key, "core:tray");

  // A bare reference names something of the facility it is written in.
  const auto bare = follow_reference(catalogue(), "autostart", "allow-enable");
  ASSERT_TRUE(bare.has_value());
  ASSERT_EQ(bare->size(), 1u);
  // "allow-enable" carries no facility, so the second argument supplies it. The same address means
  // that the very entry in the catalogue was found.
  EXPECT_EQ(bare->front().entry, &entry("autostart", "allow-enable"));

  // Seven "core:app" commands have an "allow-" entry that no set names.
  const Texts app = allowed_by("core:app:default");
  const std::set<std::string> in_set(app.begin(), app.end());
  std::size_t outside = 0;
  // Adds one for each command that the default set does not reach: 15 commands less the 8 in the
  // set leaves 7.
  for (const auto& command : commands_of(facility("core:app"))) outside += in_set.contains(command) ? 0 : 1;
  EXPECT_EQ(outside, 7u);
}

TEST(PermissionCatalogue, UnknownReferencesFail) {
  for (std::string_view reference : {"core:nothing:default", "core:event:nothing", "allow-nothing", "dialog:",
                                     ":default", "Core:event:default"}) {
    // The references fail for different reasons: an unknown facility, an unknown name in a known
    // facility, a bare name that the starting facility does not hold, an empty name or facility,
    // and a wrong capital.
    const auto reached = follow_reference(catalogue(), "core:event", reference);
    ASSERT_FALSE(reached.has_value()) << reference;
    // The message must repeat the reference, so that whoever reads it can tell which one failed.
    EXPECT_NE(reached.error().find(std::string(reference)), std::string::npos) << reached.error();
  }
}

TEST(PermissionCatalogue, SetsThatReachThemselvesEnd) {
  PermissionCatalogue looped;
  // Indexing creates the facility on first use. The loop is placed before "allow-x" so that the
  // walk has to come back from it and still go on to the next member.
  looped["a"].default_set = PermissionSetEntry{"default", "", {"b:default", "allow-x"}};
  PermissionEntry allow_x;
  allow_x.entry_id = "allow-x";
  allow_x.allowed_commands = {"x"};
  looped["a"].entries["allow-x"] = allow_x;
  looped["b"].default_set = PermissionSetEntry{"default", "", {"a:default"}};
  // From a's set the walk enters b's set, which names a's set again. That one has been visited and
  // adds nothing, so the walk returns and reaches "allow-x" once. Without a record of visited sets
  // it would never end.
  const auto reached = follow_reference(looped, "a", "a:default");
  ASSERT_TRUE(reached.has_value());
  ASSERT_EQ(reached->size(), 1u);
  EXPECT_EQ(reached->front().entry->entry_id, "allow-x");
}

TEST(PermissionCatalogue, CommandKeys) {
  // The leading "core:" is dropped, so "core:window" and "title" give "plugin:window|title". Keys
  // without that prefix are used whole, and hyphens and underscores stay as they are.
  EXPECT_EQ(command_key("core:window", "title"), "plugin:window|title");
  EXPECT_EQ(command_key("core:app", "version"), "plugin:app|version");
  EXPECT_EQ(command_key("core:resources", "close"), "plugin:resources|close");
  EXPECT_EQ(command_key("opener", "open_url"), "plugin:opener|open_url");
  EXPECT_EQ(command_key("deep-link", "get_current"), "plugin:deep-link|get_current");
  EXPECT_EQ(command_key("window-state", "restore_state"), "plugin:window-state|restore_state");
}

}  // namespace
}  // namespace qv
