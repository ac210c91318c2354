// The tray menu's answers to any request a client of the session bus can make: which items a property
// request answers, which properties it wants and which clicks of an event group reach the handler.
// The first byte picks the request, the rest is its list: ids as 4 bytes each; events as a 4-byte id,
// a length byte and that many bytes of name; property names separated by NUL.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/tray.hpp"
#include "platform/tray_menu_requests.hpp"

namespace {

namespace tray_menu = qv::platform::tray_menu;
using qv::fuzz::expect;
using qv::platform::TrayMenuEntry;

// The program's menu: fourteen entries, two disabled, three separators.
const std::vector<TrayMenuEntry> menu{
    {"app_info", "i", false, false},     {"connection_status", "c", false, false}, {"", "", true, true},
    {"open", "o", true, false},          {"open_learn", "l", true, false},         {"open_daily", "d", true, false},
    {"open_assignments", "a", true, false}, {"open_offline", "f", true, false},    {"open_mailbox", "m", true, false},
    {"open_arena", "r", true, false},    {"", "", true, true},                     {"open_settings", "s", true, false},
    {"", "", true, true},                {"quit", "q", true, false},
};

// Takes up to four bytes in the machine's byte order and moves the caller's view past them. A
// shorter tail leaves the other bytes zero, so every input gives an id and a loop over a non-empty
// rest always ends.
std::int32_t read_id(std::string_view& rest) {
  std::int32_t id = 0;
  const std::size_t size = std::min(rest.size(), sizeof id);
  std::memcpy(&id, rest.data(), size);
  rest.remove_prefix(size);
  return id;
}

void property_request(std::string_view rest) {
  std::vector<std::int32_t> ids;
  while (!rest.empty()) ids.push_back(read_id(rest));
  const auto answer = tray_menu::property_ids(ids, menu.size());
  if (!answer) {
    // With the check after this block, this fixes the bound from both sides: for the 14 entries,
    // 15 ids must be answered and 16 refused. Repeated ids count towards it.
    expect(ids.size() > menu.size() + 1, "only a list longer than the menu is refused");
    return;
  }
  expect(ids.size() <= menu.size() + 1, "a list longer than the menu is refused");
  expect(answer->size() <= menu.size() + 1, "no more answers than the menu has ids");
  // A set drops repeats, so equal sizes prove there were none: a request for 3, 3 may be answered
  // with 3 only once.
  const std::set<std::int32_t> unique(answer->begin(), answer->end());
  expect(unique.size() == answer->size(), "each id is answered once");
  for (const std::int32_t id : *answer) {
    expect(tray_menu::known_id(id, menu.size()), "only known ids are answered");
    expect(ids.empty() || std::ranges::find(ids, id) != ids.end(), "only asked ids are answered");
  }
  if (ids.empty()) expect(answer->size() == menu.size() + 1, "an empty list answers every id");
}

void event_group(std::string_view rest) {
  std::vector<std::string> names;
  std::vector<std::int32_t> ids;
  while (!rest.empty()) {
    ids.push_back(read_id(rest));
    // The length is cut to what follows its own byte, and is 0 when the id used up the input. The
    // cast to an unsigned byte keeps values above 127 from turning negative and then into huge
    // sizes.
    const std::size_t length = rest.empty() ? 0 : std::min<std::size_t>(std::uint8_t(rest.front()), rest.size() - 1);
    if (!rest.empty()) rest.remove_prefix(1);
    names.emplace_back(rest.substr(0, length));
    rest.remove_prefix(length);
  }
  std::vector<tray_menu::MenuEvent> events;
  // Built in a second pass, once names no longer grows: growth moves the strings and would leave a
  // view into them dangling.
  for (std::size_t i = 0; i < ids.size(); ++i) events.push_back({ids[i], names[i]});
  const auto answer = tray_menu::judge_events(events, menu);
  if (!answer) {
    expect(events.size() > tray_menu::max_group_events, "only an overlong group is refused");
    return;
  }
  expect(events.size() <= tray_menu::max_group_events, "an overlong group is refused");
  const std::set<std::size_t> clicked(answer->clicked.begin(), answer->clicked.end());
  expect(clicked.size() == answer->clicked.size(), "repeated clicks are merged");
  for (const std::size_t index : answer->clicked) {
    // The range check comes first because it guards the indexing. Separators need their own test,
    // since the menu marks them as enabled.
    expect(index < menu.size() && menu[index].enabled && !menu[index].separator, "only enabled items are clicked");
    const bool asked = std::ranges::any_of(events, [&](const tray_menu::MenuEvent& e) {
      // Clicks are reported as positions in the menu, while events carry ids that start at 1: a
      // "clicked" event for id 4 stands behind index 3, "open". An event with another name does
      // not count.
      return e.id == std::int32_t(index + 1) && e.name == "clicked";
    });
    expect(asked, "only clicked items reach the handler");
  }
  // Unlike the clicks, errors hold the ids themselves, as they have no position in the menu.
  const std::set<std::int32_t> errors(answer->id_errors.begin(), answer->id_errors.end());
  expect(errors.size() == answer->id_errors.size(), "each unknown id is reported once");
  for (const std::int32_t id : answer->id_errors) expect(!tray_menu::known_id(id, menu.size()), "errors are unknown ids");
}

void property_names(std::string_view rest) {
  std::vector<std::string_view> names;
  while (!rest.empty()) {
    // The last name may lack its NUL; find then gives npos, which min turns into the rest's
    // length.
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    names.push_back(rest.substr(0, end));
    // Skips the NUL as well, but never beyond the end. "a", NUL, NUL, "b" gives three names, the
    // middle one empty, while a NUL at the very end adds none.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  const auto answer = tray_menu::wanted_properties(names);
  expect(answer.has_value() == (names.size() <= tray_menu::max_property_names),
         "only a list longer than the bound is refused");
  if (!answer) return;
  const unsigned wanted = *answer;
  expect((wanted & ~tray_menu::every_property) == 0, "only the menu's properties are wanted");
  if (names.empty()) expect(wanted == tray_menu::every_property, "no names want every property");
  for (const std::string_view name : names) {
    const unsigned bit = tray_menu::property_bit(name);
    // Comparing with the bit itself, not with zero, lets a name whose bit is 0 pass.
    expect((wanted & bit) == bit, "a named property is wanted");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte must exist before it is read. An input of that byte alone is still useful: it
  // sends an empty list to the chosen request.
  if (size == 0) return 0;
  const std::string_view rest = qv::fuzz::bytes(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      property_request(rest);
      break;
    case 1:
      event_group(rest);
      break;
    default:
      property_names(rest);
      break;
  }
  return 0;
}
