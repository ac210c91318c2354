/*
 * Decides whether a page may run a framework command by matching the call's key, labels and origin
 * against lists of grants. The command tables are expanded into one grant per command, and
 * build_command_authority joins these with the catalogue into the object that the judging
 * functions read without changing it. The grants that judge_command finds covering are what
 * opener_may_open takes next, because they name the scopes that limit an address. Both stages
 * refuse by default: without a covering grant, or without a matching allowed value, the answer is
 * no. Pointers to grants lead into the authority, which must outlive them.
 */
#include "config/permissions/command_authority.hpp"

#include "config/app_config.hpp"
#include "platform/page_commands.hpp"

#include <algorithm>
#include <utility>

namespace qv {

namespace {

using Texts = std::span<const std::string_view>;

// The granted commands of one facility. They are exactly what the default sets of "core" (the nine
// core groups), "dialog", "opener" and "store" allow; a test checks this against the catalogue.
struct GrantedCommands {
  // Written in catalogue form, such as "core:menu", because command_key derives the group word
  // from it.
  std::string_view facility_key;
  // Views one of the static arrays below, so it stays valid for the whole run.
  Texts commands;
};

// Commands keep their underscores here, unlike permission identifiers: keys compare exactly, so
// "register-listener" would grant a different key from "register_listener".
constexpr std::string_view granted_app[] = {"bundle_type", "framework_version", "identifier", "name",
                                            "register_listener", "remove_listener", "supports_multiple_windows",
                                            "version"};
constexpr std::string_view granted_event[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view granted_image[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view granted_menu[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked",
    "set_enabled", "set_icon", "set_text", "text"};
constexpr std::string_view granted_path[] = {"basename", "dirname", "extname", "is_absolute",
                                             "join", "normalize", "resolve", "resolve_directory"};
constexpr std::string_view granted_resources[] = {"close"};
constexpr std::string_view granted_tray[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
constexpr std::string_view granted_webview[] = {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                                "webview_size"};
constexpr std::string_view granted_window[] = {
    "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
    "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
    "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
    "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"};
constexpr std::string_view granted_dialog[] = {"message", "open", "save"};
constexpr std::string_view granted_opener[] = {"open_url", "reveal_item_in_dir"};
constexpr std::string_view granted_store[] = {"clear", "delete", "entries", "get", "get_store", "has", "keys",
                                              "length", "load", "reload", "reset", "save", "set", "values"};

// The facility key keeps equal command words apart: "get" stands in two tables and becomes
// "plugin:menu|get" and "plugin:store|get". A table takes effect only through its row here.
constexpr GrantedCommands granted_commands[] = {
    {"core:app", granted_app},         {"core:event", granted_event},   {"core:image", granted_image},
    {"core:menu", granted_menu},       {"core:path", granted_path},     {"core:resources", granted_resources},
    {"core:tray", granted_tray},       {"core:webview", granted_webview}, {"core:window", granted_window},
    {"dialog", granted_dialog},        {"opener", granted_opener},      {"store", granted_store},
};

// A star also fits an empty run, and letters compare case-sensitively, so an address beginning
// with "HTTPS:" fits none of these.
constexpr std::string_view opener_global_urls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// Local grants and remote callers never match each other, nor the reverse. Once the local case has
// returned, the grant must hold a RemoteAddressOrigin, which is what std::get relies on.
bool origin_matches(const GrantOrigin& grant_origin, const CallerOrigin& caller) {
  if (std::holds_alternative<LocalContentOrigin>(grant_origin)) return std::holds_alternative<LocalCaller>(caller);
  const auto* remote = std::get_if<RemoteCaller>(&caller);
  return remote != nullptr &&
         pattern_matches(std::get<RemoteAddressOrigin>(grant_origin).address_pattern, remote->page_address);
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [label](const LabelPattern& pattern) { return pattern_matches(pattern, label); });
}

// The origin must match in every case, but one label is enough: a window pattern covers all web
// views of that window, a web view pattern covers that view in whatever window it sits. A grant
// with both lists empty covers nothing.
bool covers(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label,
            const CallerOrigin& origin) {
  return origin_matches(grant.origin, origin) &&
         (any_matches(grant.webview_patterns, webview_label) || any_matches(grant.window_patterns, window_label));
}

// {"url": pattern} whose pattern matches the whole address; any other value matches nothing.
bool url_value_matches(const Json& value, std::string_view address) {
  if (!value.is_object()) return false;
  const auto url = value.find("url");
  if (url == value.end() || !url->is_string()) return false;
  // Scopes hold plain JSON, so the pattern is compiled at each check. "tel:*" splits into "tel:"
  // and "", which fits "tel:123" but not "xtel:123".
  return pattern_matches(compile_label_pattern(url->get_ref<const std::string&>()), address);
}

}  // namespace

ResolvedGrants build_resolved_grants() {
  ResolvedGrants grants;
  for (const auto& facility : granted_commands) {
    for (std::string_view command : facility.commands) {
      CommandGrant grant;
      grant.origin = LocalContentOrigin{};
      // With no web view patterns beside it, this window label alone decides, so every web view
      // inside that window is covered.
      grant.window_patterns.push_back(compile_label_pattern(main_window_label));
      std::vector<CommandGrant> list;
      list.push_back(std::move(grant));
      // emplace keeps the list already stored under a key, so a command repeated within one table
      // would still yield a single grant.
      grants.allowed_grants.emplace(command_key(facility.facility_key, command), std::move(list));
    }
  }
  ScopeRules opener;
  for (std::string_view pattern : opener_global_urls) {
    // The object must have the shape url_value_matches reads, a string under "url"; another shape
    // would match no address.
    opener.allowed_values.push_back(Json::object({{"url", std::string(pattern)}}));
  }
  grants.global_scopes.emplace("opener", std::move(opener));
  return grants;
}

// Takes both arguments by value and moves the maps out. The grants and command_scopes have to come
// from the same ResolvedGrants, since each scope_key refers to an entry of that map.
CommandAuthority build_command_authority(PermissionCatalogue catalogue, ResolvedGrants grants) {
  CommandAuthority authority;
  authority.catalogue = std::move(catalogue);
  authority.allowed_grants = std::move(grants.allowed_grants);
  authority.denied_grants = std::move(grants.denied_grants);
  authority.command_scopes = std::move(grants.command_scopes);
  authority.global_scopes = std::move(grants.global_scopes);
  authority.covers_application_commands = grants.covers_application_commands;
  return authority;
}

std::vector<const CommandGrant*> judge_command(const CommandAuthority& authority, std::string_view command_key,
                                               std::string_view window_label, std::string_view webview_label,
                                               const CallerOrigin& origin) {
  std::vector<const CommandGrant*> covering;
  // Denials come first so that one covering deny grant ends the judgement while `covering` is
  // still empty, which callers read as a refusal.
  if (const auto denied = authority.denied_grants.find(command_key); denied != authority.denied_grants.end()) {
    for (const auto& grant : denied->second) {
      if (covers(grant, window_label, webview_label, origin)) return covering;
    }
  }
  const auto allowed = authority.allowed_grants.find(command_key);
  if (allowed == authority.allowed_grants.end()) return covering;
  for (const auto& grant : allowed->second) {
    // Collects every covering grant instead of stopping at the first, because each may carry its
    // own scope for later checks.
    if (covers(grant, window_label, webview_label, origin)) covering.push_back(&grant);
  }
  return covering;
}

bool judge_page_command(const CommandAuthority& authority, const platform::PageCommandCall& call) {
  // Whatever is not marked local is judged as remote by its document address. The grants from
  // build_resolved_grants are all local, so with them such a call is refused.
  const CallerOrigin origin = call.origin == platform::PageOrigin::local
                                  ? CallerOrigin{LocalCaller{}}
                                  : CallerOrigin{RemoteCaller{call.document_address}};
  return !judge_command(authority, call.command_key, call.window_label, call.webview_label, origin).empty();
}

const ScopeRules& global_scope(const CommandAuthority& authority, std::string_view facility) {
  // Static, because the function returns a reference that must stay valid when the facility has no
  // entry.
  static const ScopeRules none;
  const auto found = authority.global_scopes.find(facility);
  return found == authority.global_scopes.end() ? none : found->second;
}

const ScopeRules* command_scope(const CommandAuthority& authority, std::uint64_t scope_key) {
  const auto found = authority.command_scopes.find(scope_key);
  return found == authority.command_scopes.end() ? nullptr : &found->second;
}

bool opener_may_open(const CommandAuthority& authority, std::span<const CommandGrant* const> covering_grants,
                     std::string_view address) {
  std::vector<const ScopeRules*> scopes;
  for (const CommandGrant* grant : covering_grants) {
    // A grant without its own scope adds no rules here; the address then depends on the other
    // scopes gathered, at least the global one.
    if (!grant->scope_key) continue;
    if (const auto* scope = command_scope(authority, *grant->scope_key)) scopes.push_back(scope);
  }
  scopes.push_back(&global_scope(authority, "opener"));

  const auto matches = [address](const Json& value) { return url_value_matches(value, address); };
  // All denied values are tested before any allowed one. In a single joint pass, an allowed value
  // in an early scope could win over a denial in a later one.
  for (const auto* scope : scopes) {
    if (std::any_of(scope->denied_values.begin(), scope->denied_values.end(), matches)) return false;
  }
  for (const auto* scope : scopes) {
    if (std::any_of(scope->allowed_values.begin(), scope->allowed_values.end(), matches)) return true;
  }
  // Reached also when every list is empty, so an opener without rules opens nothing.
  return false;
}

}  // namespace qv
