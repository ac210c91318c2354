/*
 * Checks and reduces the lists a menu request brings, without keeping any state between calls.
 * Each list function compares the length first and returns an error for the whole request, so the
 * loops and linear searches after it stay short. Past that check, unknown names and ids don't fail
 * the request: they are skipped, or for events reported back in the answer.
 */
#include "platform/tray_menu_requests.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace qv::platform::tray_menu {
namespace {

constexpr std::array<std::pair<std::string_view, unsigned>, 5> property_names{{
    {"type", property_type},
    {"label", property_label},
    {"enabled", property_enabled},
    {"visible", property_visible},
    {"children-display", property_children_display},
}};

}  // namespace

// `entries` itself is valid because the root takes 0: with 3 entries, 0 to 3 pass and 4 fails.
bool known_id(std::int32_t id, std::size_t entries) { return id >= 0 && std::size_t(id) <= entries; }

unsigned property_bit(std::string_view name) {
  for (const auto& [known, bit] : property_names) {
    if (known == name) return bit;
  }
  return 0;
}

std::expected<void, std::string> check_property_name_count(std::size_t count) {
  if (count > max_property_names) return std::unexpected(std::string("Zu viele Eigenschaftsnamen angefragt."));
  return {};
}

std::expected<unsigned, std::string> wanted_properties(std::span<const std::string_view> names) {
  if (auto checked = check_property_name_count(names.size()); !checked) return std::unexpected(checked.error());
  if (names.empty()) return every_property;
  unsigned wanted = 0;
  // An unknown name adds 0, so a list of only unknown names gives 0, not every_property.
  for (const std::string_view name : names) wanted |= property_bit(name);
  return wanted;
}

std::expected<std::vector<std::int32_t>, std::string> property_ids(std::span<const std::int32_t> ids,
                                                                   std::size_t entries) {
  std::vector<std::int32_t> answer;
  // Repeats count here: with 2 entries, four ids are refused even if all are the same.
  if (ids.size() > entries + 1) return std::unexpected(std::string("Zu viele Menüeinträge angefragt."));
  if (ids.empty()) {
    for (std::size_t id = 0; id <= entries; ++id) answer.push_back(std::int32_t(id));
    return answer;
  }
  std::vector<bool> seen(entries + 1, false);
  for (const std::int32_t id : ids) {
    // known_id must come first: it keeps a negative or too large id from indexing `seen`.
    if (!known_id(id, entries) || seen[std::size_t(id)]) continue;
    seen[std::size_t(id)] = true;
    answer.push_back(id);
  }
  return answer;
}

std::expected<EventAnswer, std::string> judge_events(std::span<const MenuEvent> events,
                                                     std::span<const TrayMenuEntry> menu) {
  if (events.size() > max_group_events) return std::unexpected(std::string("Zu viele Menüereignisse auf einmal."));
  EventAnswer answer;
  for (const MenuEvent& event : events) {
    if (!known_id(event.id, menu.size())) {
      if (std::ranges::find(answer.id_errors, event.id) == answer.id_errors.end()) answer.id_errors.push_back(event.id);
      continue;
    }
    // The root has no entry; its id 0 would wrap around in the subtraction below.
    if (event.name != "clicked" || event.id == 0) continue;
    const std::size_t index = std::size_t(event.id) - 1;
    const TrayMenuEntry& entry = menu[index];
    if (entry.separator || !entry.enabled) continue;
    if (std::ranges::find(answer.clicked, index) == answer.clicked.end()) answer.clicked.push_back(index);
  }
  return answer;
}

}  // namespace qv::platform::tray_menu
