// Switching tabs and creating child web views on demand, on short-lived loader threads.
#pragma once

#include <optional>
#include <string_view>

namespace qv {

struct App;

// Makes the tab visible, or starts loading a sleeping one and remembers it as the pending
// activation. False when nothing was done. Main thread.
bool activate_tab(App& app, std::string_view label);

// True when the tab's web view exists or is being created after the call. Main thread.
bool ensure_tab_webview(App& app, std::string_view label);

// Hides every child web view but `except`.
void hide_other_tab_webviews(App& app, std::optional<std::string_view> except);

// Ends the loading state of a label and clears a pending activation of it.
void forget_tab_loading(App& app, std::string_view label);

}  // namespace qv
