// The application's command grants in resolved form, and the authority that judges every call of a
// page-callable framework command against them.
#pragma once

#include "base/json.hpp"
#include "config/permissions/catalogue.hpp"
#include "config/permissions/label_pattern.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv {

namespace platform {
struct PageCommandCall;
}

// The application's own content, served from its local asset scheme.
struct LocalContentOrigin {};
// Pages whose address fits the pattern.
struct RemoteAddressOrigin {
  LabelPattern address_pattern;
};
using GrantOrigin = std::variant<LocalContentOrigin, RemoteAddressOrigin>;

struct CommandGrant {
  GrantOrigin origin;
  std::vector<LabelPattern> window_patterns;   // labels of windows whose web views are covered
  std::vector<LabelPattern> webview_patterns;  // labels of single web views that are covered
  std::optional<std::uint64_t> scope_key;      // this grant's own scope in command_scopes
};

// Values in a form the facility owning the scope defines.
struct ScopeRules {
  std::vector<Json> allowed_values;
  std::vector<Json> denied_values;
};

using GrantMap = ByteOrderMap<std::vector<CommandGrant>>;

struct ResolvedGrants {
  GrantMap allowed_grants;  // command key -> its grants (never an empty list)
  GrantMap denied_grants;
  std::map<std::uint64_t, ScopeRules> command_scopes;
  ByteOrderMap<ScopeRules> global_scopes;  // facility name -> scope for all its commands
  bool covers_application_commands = false;
};

struct CommandAuthority {
  PermissionCatalogue catalogue;
  GrantMap allowed_grants;
  GrantMap denied_grants;
  std::map<std::uint64_t, ScopeRules> command_scopes;
  ByteOrderMap<ScopeRules> global_scopes;
  bool covers_application_commands = false;
};

// The grants of this program: 111 command keys, each granted to local content in the window "main"
// only, and the opener's global scope of four address patterns.
ResolvedGrants build_resolved_grants();

CommandAuthority build_command_authority(PermissionCatalogue catalogue, ResolvedGrants grants);

// The caller of a command: the application's own content, or a page with this address.
struct LocalCaller {};
struct RemoteCaller {
  std::string_view page_address;
};
using CallerOrigin = std::variant<LocalCaller, RemoteCaller>;

// The grants that cover the call; empty means the call is refused. A covering deny grant refuses it
// whatever the allowed grants say, and a key without allowed grants is refused. Keys compare exactly.
std::vector<const CommandGrant*> judge_command(const CommandAuthority& authority, std::string_view command_key,
                                               std::string_view window_label, std::string_view webview_label,
                                               const CallerOrigin& origin);

// The call as the platform's page-command channel hands it over: true lets the command run.
bool judge_page_command(const CommandAuthority& authority, const platform::PageCommandCall& call);

// The facility's global scope; empty lists when it has none.
const ScopeRules& global_scope(const CommandAuthority& authority, std::string_view facility);

// The scope under `scope_key`, or nullptr.
const ScopeRules* command_scope(const CommandAuthority& authority, std::uint64_t scope_key);

// The opener's check of an address for open_url: refused when a denied value of the covering grants'
// scopes or the opener's global scope matches it, allowed only when an allowed value does. A value
// {"url": pattern} matches when the pattern matches the whole address text.
bool opener_may_open(const CommandAuthority& authority, std::span<const CommandGrant* const> covering_grants,
                     std::string_view address);

}  // namespace qv
