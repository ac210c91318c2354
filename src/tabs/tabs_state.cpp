/*
 * Builds, checks and converts the tab records. Ids made by new_tab_id have the form is_tab_label
 * accepts, titles go through one normalisation, and the JSON writers produce the object form that
 * the readers take back. Reading checks only structure and types; whether labels, titles and
 * addresses are usable is decided later by clean_tabs_session. The look-ups take a lock from the
 * caller and answer with values, not references.
 */
#include "tabs/tabs_state.hpp"

#include <algorithm>
#include <utility>

#include "base/crypto.hpp"
#include "base/text.hpp"
#include "config/app_config.hpp"

namespace qv {
namespace {

// The value under `key` when the object holds it with the wanted type; the strict reader has
// already refused duplicate keys.
const Json* member(const Json& object, const char* key, Json::value_t type) {
  // The type must match exactly: a number under "title" counts as missing, and the caller then
  // rejects the record.
  const auto found = object.find(key);
  if (found == object.end() || found->type() != type) return nullptr;
  return &*found;
}

}  // namespace

WindowsTabEntry default_main_tab_entry() {
  return WindowsTabEntry{std::string(main_window_label), std::string(main_tab_title), service_base_address(), true};
}

std::shared_ptr<WindowsTabsState> new_windows_tabs_state() {
  auto state = std::make_shared<WindowsTabsState>();
  // The other fields already start out right through their initialisers; only the list needs its
  // first entry.
  state->tabs.change([](TabList& tabs) { tabs = {default_main_tab_entry()}; });
  return state;
}

bool is_tab_label(std::string_view label) {
  if (label == main_window_label) return true;
  // The length is compared first: 4 characters of prefix and 32 digits, 36 in all. A label one
  // digit short or long fails without its digits being looked at.
  return label.size() == child_tab_id_prefix.size() + child_tab_id_hex_digits &&
         label.starts_with(child_tab_id_prefix) &&
         std::ranges::all_of(label.substr(child_tab_id_prefix.size()), is_hex_digit);
}

bool is_child_tab_label(std::string_view label) { return label != main_window_label && is_tab_label(label); }

std::expected<std::string, std::string> new_tab_id() {
  auto uuid = uuid_v4();
  if (!uuid) return std::unexpected(uuid.error());
  // A UUID's text has 36 characters, 4 of them hyphens; without these the 32 digits that
  // is_tab_label demands remain.
  std::erase(*uuid, '-');
  return std::string(child_tab_id_prefix) + *uuid;
}

// White space is only remembered, and written as one space when another character follows. For "
// a \t b " the leading gap is dropped because nothing has been kept yet, the middle one becomes a
// single space and the last is never written, which gives "a b".
std::string normalize_tab_title(std::string_view title) {
  // Repaired first, so the decoding below steps through valid UTF-8 and the limit counts
  // characters, not bytes.
  const std::string text = repair_utf8(title);
  std::string out;
  std::size_t chars = 0;
  bool gap = false;  // white space seen since the last kept character
  for (std::size_t i = 0; i < text.size() && chars < TAB_TITLE_MAX_CHARS;) {
    const std::size_t start = i;
    if (is_unicode_white_space(decode_utf8_at(text, i))) {
      gap = true;
    } else {
      if (gap && !out.empty()) {
        out += ' ';
        ++chars;
        if (chars == TAB_TITLE_MAX_CHARS) break;
      }
      gap = false;
      // Copies the character's original bytes, from its start to where decoding moved the index.
      out.append(text, start, i - start);
      ++chars;
    }
  }
  if (out.empty()) return std::string(main_tab_title);
  return out;
}

// Returns a copy, since a pointer into the list would outlive the lock that protects it.
std::optional<WindowsTabEntry> find_tab_entry_cloned(TabsLock held, std::string_view id) {
  const auto found = std::ranges::find(*held, id, &WindowsTabEntry::id);
  if (found == held->end()) return std::nullopt;
  return *found;
}

bool tabs_contain_label(TabsLock held, std::string_view id) {
  return std::ranges::find(*held, id, &WindowsTabEntry::id) != held->end();
}

// With nothing pending the answer is false for every label; the stored value is read only after
// that test.
bool is_pending_tab(PendingLock held, std::string_view label) { return held->has_value() && **held == label; }

Json tab_entry_json(const WindowsTabEntry& entry) {
  // nlohmann's object keeps its keys sorted: "id", "primary", "title", "url".
  return Json{{"id", entry.id}, {"primary", entry.primary}, {"title", entry.title}, {"url", entry.url}};
}

Json tab_list_json(const TabList& tabs) {
  Json list = Json::array();
  for (const auto& entry : tabs) list.push_back(tab_entry_json(entry));
  return list;
}

Json tabs_session_json(const WindowsTabsSession& session) {
  return Json{{"activeId", session.active_id}, {"tabs", tab_list_json(session.tabs)}};
}

// All four values must be present with the right type; there are no defaults for a partial record.
std::optional<WindowsTabEntry> read_tab_entry(const Json& value) {
  const Json *id = nullptr, *title = nullptr, *url = nullptr, *primary = nullptr;
  if (value.is_object()) {
    id = member(value, "id", Json::value_t::string);
    title = member(value, "title", Json::value_t::string);
    url = member(value, "url", Json::value_t::string);
    primary = member(value, "primary", Json::value_t::boolean);
  } else if (value.is_array() && value.size() == 4) {
    if (value[0].is_string()) id = &value[0];
    if (value[1].is_string()) title = &value[1];
    if (value[2].is_string()) url = &value[2];
    if (value[3].is_boolean()) primary = &value[3];
  }
  if (id == nullptr || title == nullptr || url == nullptr || primary == nullptr) return std::nullopt;
  return WindowsTabEntry{id->get<std::string>(), title->get<std::string>(), url->get<std::string>(),
                         primary->get<bool>()};
}

std::optional<WindowsTabsSession> read_tabs_session(const Json& value) {
  const Json *tabs = nullptr, *active = nullptr;
  if (value.is_object()) {
    tabs = member(value, "tabs", Json::value_t::array);
    active = member(value, "activeId", Json::value_t::string);
  } else if (value.is_array() && value.size() == 2) {
    if (value[0].is_array()) tabs = &value[0];
    if (value[1].is_string()) active = &value[1];
  }
  if (tabs == nullptr || active == nullptr) return std::nullopt;
  WindowsTabsSession session;
  session.active_id = active->get<std::string>();
  session.tabs.reserve(tabs->size());
  for (const auto& item : *tabs) {
    auto entry = read_tab_entry(item);
    // One unreadable entry makes the whole session unreadable, whereas an entry that is readable
    // but unusable is dropped singly by clean_tabs_session.
    if (!entry) return std::nullopt;
    session.tabs.push_back(std::move(*entry));
  }
  return session;
}

}  // namespace qv
