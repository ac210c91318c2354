// The tab model: the tab records and their JSON forms, the managed tab state, the tab-label test and
// the title normalisation. Every field of the state has its own lock; no operation holds two of them.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "config/app_config.hpp"

namespace qv {

inline constexpr std::size_t MAX_TABS = 50;              // the main tab included
inline constexpr std::size_t TAB_TITLE_MAX_CHARS = 120;  // Unicode scalar values
inline constexpr std::size_t TAB_OPEN_URL_MAX_BYTES = 4096;
inline constexpr double TAB_STRIP_HEIGHT = 46.0;  // logical pixels above every child web view

inline constexpr std::string_view main_tab_title = "QuenToriva";
// Every line the tabs room writes starts with it.
inline constexpr std::string_view tabs_line_prefix = "QuenToriva Tabs: ";
// A child tab's id, and the label of its web view: the prefix and 32 hexadecimal digits.
inline constexpr std::string_view child_tab_id_prefix = "tab-";
inline constexpr std::size_t child_tab_id_hex_digits = 32;

struct WindowsTabEntry {
  std::string id;     // "main" or "tab-" and 32 lower-case hexadecimal digits
  std::string title;  // normalised: at most 120 characters, never empty
  std::string url;    // an internal page address in its serialised form
  bool primary = false;
  bool operator==(const WindowsTabEntry&) const = default;
};

struct WindowsTabsSession {
  std::vector<WindowsTabEntry> tabs;
  std::string active_id;
  bool operator==(const WindowsTabsSession&) const = default;
};

using TabList = std::vector<WindowsTabEntry>;

struct WindowsTabsState {
  Guarded<TabList> tabs;
  Guarded<std::string> active_id{std::string(main_window_label)};
  Guarded<std::optional<std::string>> pending_activation_id;
  Guarded<std::optional<std::string>> child_init_script;
  Guarded<std::set<std::string>> loading_ids;
  std::atomic<bool> restore_started{false};
  // The tab session as last written to the settings store, so an unchanged one is not written again;
  // under its own mutex, which is held while the store writes.
  std::mutex saved_session_mutex;
  std::optional<WindowsTabsSession> saved_session;
};

using TabsLock = Guarded<TabList>::Lock;
using PendingLock = Guarded<std::optional<std::string>>::Lock;

// One tab, "main", titled "QuenToriva", at the service base address, active; nothing pending or loading.
std::shared_ptr<WindowsTabsState> new_windows_tabs_state();

// The main tab's entry at the service base address.
WindowsTabEntry default_main_tab_entry();

// "main", or "tab-" followed by exactly 32 hexadecimal digits of either case.
bool is_tab_label(std::string_view label);
// A label of a child tab: is_tab_label and not "main".
bool is_child_tab_label(std::string_view label);

// "tab-" and the 32 lower-case hexadecimal digits of a random version-4 UUID.
[[nodiscard]] std::expected<std::string, std::string> new_tab_id();

// White-space runs (Unicode White_Space) become one space, the ends are trimmed, the result is cut
// to 120 scalar values; an empty result is "QuenToriva".
std::string normalize_tab_title(std::string_view title);

// Look-ups on a lock the caller holds; the lock is released before they return.
std::optional<WindowsTabEntry> find_tab_entry_cloned(TabsLock held, std::string_view id);
bool tabs_contain_label(TabsLock held, std::string_view id);
bool is_pending_tab(PendingLock held, std::string_view label);

// JSON forms: objects with the keys in ascending byte order.
Json tab_entry_json(const WindowsTabEntry& entry);
Json tab_list_json(const TabList& tabs);
Json tabs_session_json(const WindowsTabsSession& session);

// Reads a stored record: an object with each of its keys exactly once and of the right JSON type
// (other keys skipped), or the array form ([id, title, url, primary] and [tabs, activeId]). Anything
// else is unreadable. The values are taken as stored, without normalisation.
std::optional<WindowsTabEntry> read_tab_entry(const Json& value);
std::optional<WindowsTabsSession> read_tabs_session(const Json& value);

}  // namespace qv
