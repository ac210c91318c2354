// What the tray menu answers to a host's requests (the com.canonical.dbusmenu calls), apart from the
// bus: which items a property request names, which properties it wants, and which clicks of an
// event group reach the menu handler. Any client of the session bus may call, so every list a
// request brings is bounded here before the menu loops over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.hpp"

namespace qv::platform::tray_menu {

// Menu ids: 0 the root, i + 1 the entry i.
bool known_id(std::int32_t id, std::size_t entries);

// The properties an item has, as bits.
enum Property : unsigned {
  property_type = 1u << 0,
  property_label = 1u << 1,
  property_enabled = 1u << 2,
  property_visible = 1u << 3,
  property_children_display = 1u << 4,
};
inline constexpr unsigned every_property = (1u << 5) - 1;

// At most this many property names in one request; a longer list is refused before it is read.
inline constexpr std::size_t max_property_names = 64;

// The bit of a property name; 0 for a name the menu does not have.
unsigned property_bit(std::string_view name);
// Refuses a count of property names above max_property_names.
[[nodiscard]] std::expected<void, std::string> check_property_name_count(std::size_t count);
// The properties a list of names asks for; an empty list asks for all, a longer one than
// max_property_names is refused.
[[nodiscard]] std::expected<unsigned, std::string> wanted_properties(std::span<const std::string_view> names);

// GetGroupProperties: the ids to answer, in the order asked, each once, unknown ones skipped; an
// empty list means every id. A list longer than the menu's ids (root included) is refused.
[[nodiscard]] std::expected<std::vector<std::int32_t>, std::string> property_ids(std::span<const std::int32_t> ids,
                                                                   std::size_t entries);

// At most this many events in one EventGroup call; a longer group is refused as a whole.
inline constexpr std::size_t max_group_events = 64;

struct MenuEvent {
  std::int32_t id = 0;
  std::string_view name;  // "clicked", "hovered", "opened", "closed", ...
};

struct EventAnswer {
  std::vector<std::size_t> clicked;  // indexes of enabled items clicked, each once, in first order
  std::vector<std::int32_t> id_errors;  // unknown ids, each once
};

// The events of one Event or EventGroup call for `menu`. Repeated clicks of an item are merged.
[[nodiscard]] std::expected<EventAnswer, std::string> judge_events(std::span<const MenuEvent> events,
                                                     std::span<const TrayMenuEntry> menu);

}  // namespace qv::platform::tray_menu
