/*
 * Carries the tab list and the active tab through the settings store. Saving takes the session
 * from the live state, compares it with the last one written and stores it only if it differs.
 * Restoring goes the other way: read, clean, replace the state field by field, then save the
 * cleaned form. Saves may run on the file writer, so they share a mutex and the record of the last
 * write.
 */
#include "tabs/tabs_session.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "base/background_writer.hpp"
#include "base/output.hpp"
#include "base/url.hpp"
#include "shell/app.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/settings_store.hpp"
#include "tabs/tabs_publication.hpp"

namespace qv {
namespace {

bool has_entry(const TabList& tabs, std::string_view id) {
  return std::ranges::find(tabs, id, &WindowsTabEntry::id) != tabs.end();
}

constexpr std::string_view tabs_session_slot = "tab-session";

// Writes the tab session as it is now, unless the store holds it already from the last write.
void write_current_tabs_session(App& app) {
  WindowsTabsState& state = *app.tabs;
  // Held from taking the session to recording it, so that two saves cannot overlap and leave an
  // older session as the last one written.
  std::lock_guard<std::mutex> held(state.saved_session_mutex);
  WindowsTabsSession session = current_tabs_session(state);
  if (session.tabs.empty() || state.saved_session == session) return;
  // Forgotten before the attempt: if the write fails, the next save of the same session is tried
  // again and not skipped as unchanged.
  state.saved_session.reset();
  auto saved = set_setting(app.settings, tabs_session_key, tabs_session_json(session));
  if (saved) {
    state.saved_session = std::move(session);
  } else if (saved.error().kind == SettingsFailureKind::save) {
    err_line(std::string(tabs_line_prefix) + "Sitzung konnte nicht gespeichert werden: " + saved.error().message);
  }
}

}  // namespace

WindowsTabsSession current_tabs_session(WindowsTabsState& state) {
  WindowsTabsSession session;
  session.tabs = state.tabs.snapshot_or({});
  auto pending = state.pending_activation_id.snapshot_or(std::nullopt);
  // A tab still being activated is stored as the active one, so a restart in between comes back to
  // it.
  session.active_id = pending ? std::move(*pending) : state.active_id.snapshot_or(std::string(main_window_label));
  return session;
}

WindowsTabsSession clean_tabs_session(const WindowsTabsSession& stored) {
  WindowsTabsSession cleaned;
  bool has_main = false;
  // Entries are counted before they are checked: of 60 stored ones the last 10 are ignored even if
  // some of the first 50 are dropped.
  const std::size_t considered = std::min(stored.tabs.size(), MAX_TABS);
  for (std::size_t i = 0; i < considered; ++i) {
    const WindowsTabEntry& entry = stored.tabs[i];
    const auto url = parse_url(entry.url);
    if (!url || !is_internal_page_url(*url)) continue;
    if (entry.primary) {
      // The first primary entry with a usable address wins; its stored id is replaced by the main
      // label.
      if (has_main) continue;
      has_main = true;
      cleaned.tabs.push_back({std::string(main_window_label), normalize_tab_title(entry.title), url->href(), true});
      continue;
    }
    if (!is_child_tab_label(entry.id) || has_entry(cleaned.tabs, entry.id)) continue;
    cleaned.tabs.push_back({entry.id, normalize_tab_title(entry.title), url->href(), false});
  }
  if (!has_main) cleaned.tabs.insert(cleaned.tabs.begin(), default_main_tab_entry());
  // Fifty kept child tabs and an inserted main entry make 51, so the last child is cut.
  if (cleaned.tabs.size() > MAX_TABS) cleaned.tabs.resize(MAX_TABS);
  // Looked up after the cut, so an active id whose entry was just removed falls back to main.
  const bool active_kept = has_entry(cleaned.tabs, stored.active_id);
  cleaned.active_id = active_kept ? stored.active_id : std::string(main_window_label);
  return cleaned;
}

void save_tabs_session(App& app) {
  if (!app.tabs) return;
  if (!app.file_writer) {
    write_current_tabs_session(app);
    return;
  }
  // The job takes the session when it runs, so the newest state wins.
  queue_write(*app.file_writer, tabs_session_slot, [&app] { write_current_tabs_session(app); });
}

void save_and_publish_tabs(App& app) {
  save_tabs_session(app);
  publish_tabs_state(app);
}

void restore_tabs_session(App& app) {
  if (!app.tabs) return;
  auto stored = get_setting(app.settings, tabs_session_key);
  if (!stored || !stored->has_value()) return;
  const auto session = read_tabs_session(**stored);
  if (!session) return;
  WindowsTabsSession cleaned = clean_tabs_session(*session);
  // Taken now, because the list is moved away below and the message still needs the number.
  const std::size_t count = cleaned.tabs.size();

  WindowsTabsState& state = *app.tabs;
  state.tabs.change([&](TabList& tabs) { tabs = std::move(cleaned.tabs); });
  state.active_id.change([&](std::string& active) { active = std::move(cleaned.active_id); });
  // Pending and loading ids belong to the replaced list and could name tabs that no longer exist.
  state.pending_activation_id.change([](std::optional<std::string>& pending) { pending.reset(); });
  state.loading_ids.change([](std::set<std::string>& ids) { ids.clear(); });
  state.restore_started.exchange(false);

  save_tabs_session(app);
  out_line(std::string(tabs_line_prefix) + std::to_string(count) +
           " gespeicherte Tabs eingelesen; Child-Tabs werden erst bei Aktivierung geladen.");
}

}  // namespace qv
