// The tab list and the active tab across restarts: the settings key `windows_tabs_session_v1`.
#pragma once

#include <string_view>

#include "tabs/tabs_state.hpp"

namespace qv {

struct App;

inline constexpr std::string_view tabs_session_key = "windows_tabs_session_v1";

// The session to store: the tab list and the pending activation, else the active id. An empty list
// when the list's lock is poisoned.
WindowsTabsSession current_tabs_session(WindowsTabsState& state);

// The usable part of a stored session: the first 50 entries considered, entries with an address
// that is no internal page, a second primary entry, a duplicate or non-child id dropped; titles and
// addresses normalised; the main entry ("main" whatever id it had) in front when none was stored;
// at most 50 entries; the stored active id when it names a kept entry, else "main".
WindowsTabsSession clean_tabs_session(const WindowsTabsSession& stored);

// Writes the current tab session to the settings store: through the application's file writer when
// it has one (the session is taken when the write runs), else at once. Nothing is written for an
// empty list, for the session the store holds already from the last write, or when the store cannot
// be opened; a failed save is reported on standard error.
void save_tabs_session(App& app);

// The one step after a change of the tab list, the active tab or the pending activation: saves the
// session, then publishes the state.
void save_and_publish_tabs(App& app);

// Replaces the state with the cleaned stored session (all child tabs sleeping) and saves it in that
// form. A missing, unopenable or unreadable session leaves the state as it is, without a message.
// Publishes nothing. Main thread, before the main window exists.
void restore_tabs_session(App& app);

}  // namespace qv
