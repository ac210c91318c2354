// The catalogue of the framework's page-callable commands: for every facility its commands, a
// permission that allows and one that denies each, and its default set of permissions.
#pragma once

#include "base/json.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Text-keyed maps of the catalogue order their keys byte by byte (std::string compares through
// char_traits<char>, which compares as unsigned char); std::less<> allows look-ups by string_view.
template <class T>
using ByteOrderMap = std::map<std::string, T, std::less<>>;

// One permission.
struct PermissionEntry {
  std::string entry_id;  // equal to its key in FacilityManifest::entries
  std::optional<std::string> summary;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<Json>> allowed_scope_values;
  std::optional<std::vector<Json>> denied_scope_values;
  std::optional<std::vector<std::uint8_t>> target_platforms;  // one byte per platform tag
  std::uint64_t revision = 0;                                   // 0: absent
};

// A named group of permission references, kept in stored order.
struct PermissionSetEntry {
  std::string set_id;
  std::string summary;  // not optional: present, possibly empty
  std::vector<std::string> members;
};

struct FacilityManifest {
  std::optional<PermissionSetEntry> default_set;  // set_id "default"; never also in named_sets
  ByteOrderMap<PermissionEntry> entries;
  ByteOrderMap<PermissionSetEntry> named_sets;
  std::optional<Json> scope_schema;
};

// Facility key ("autostart", "core", "core:window", "dialog", ...) to its manifest.
using PermissionCatalogue = ByteOrderMap<FacilityManifest>;

// The catalogue of this program: 17 facilities, 423 permission entries, 17 default sets.
PermissionCatalogue build_permission_catalogue();

// "allow-" / "deny-" followed by the command with every '_' replaced by '-'.
std::string allow_entry_id(std::string_view command);
std::string deny_entry_id(std::string_view command);

// "plugin:" + group word + "|" + command; the group word of "core:<group>" is <group>, of any other
// facility its key: ("core:window", "title") -> "plugin:window|title".
std::string command_key(std::string_view facility_key, std::string_view command);

const FacilityManifest* find_facility(const PermissionCatalogue& catalogue, std::string_view facility_key);
const PermissionEntry* find_entry(const FacilityManifest& facility, std::string_view entry_id);
// The default set when `set_id` is its identifier, otherwise a set of named_sets.
const PermissionSetEntry* find_set(const FacilityManifest& facility, std::string_view set_id);

// An entry reached by following a permission reference.
struct ReachedEntry {
  std::string_view facility_key;
  const PermissionEntry* entry = nullptr;
};

// Follows `reference` as written in a set of `facility_key`: without a colon it names a set or entry
// of that facility; with one, the text before the last colon is the facility key and the text after
// it the identifier there. A set reaches its members in stored order (each set is followed once).
// Fails when a reference names nothing.
[[nodiscard]] std::expected<std::vector<ReachedEntry>, std::string> follow_reference(const PermissionCatalogue& catalogue,
                                                                       std::string_view facility_key,
                                                                       std::string_view reference);

}  // namespace qv
