// Switching tabs, creating child web views on demand on short-lived loader threads (tasks of the
// application, joined at the exit) and placing them, and bringing back the last active tab once the
// main page has loaded.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"

namespace qv {

struct App;

// What a loader thread is given.
struct TabLoadJob {
  App& app;
  std::string label;
  Url url;
};

// Makes the tab visible, or starts loading a sleeping one and remembers it as the pending
// activation. False when nothing was done. Main thread.
bool activate_tab(App& app, std::string_view label);

// True when the tab's web view exists or is being created after the call. Main thread.
bool ensure_tab_webview(App& app, std::string_view label);

// The loader thread's body: asks for the main window's size and hands the new child web view to the
// main thread. Everything after the web view is added (closed meanwhile? still pending? show and
// activate) runs there as one task, right after the creation.
void load_tab_webview(TabLoadJob job);

// The child web view of a tab: the tab prelude with the main initialisation script behind it, and
// the tab handlers. Fails only when the prelude template cannot be filled.
[[nodiscard]] std::expected<platform::WebViewSpec, Error> build_tab_webview(App& app, std::string_view label, const Url& url);

// The tab prelude: `tab_id` as a JSON string in the first slot, `init_script` as it is in the second.
[[nodiscard]] std::expected<std::string, Error> tab_child_prelude_script(std::string_view tab_id, std::string_view init_script);

// Where a child web view lies for a main window of `size` physical pixels at `scale`: logical
// (0, 46), as wide as the window and 46 less high, never below 1 × 1. A scale that is not finite or
// not positive is refused.
[[nodiscard]] std::expected<platform::WebViewBounds, Error> child_tab_bounds(platform::PhysicalSize size, double scale);
// The same for the main window as it is now; the error of the size or scale request, if any.
[[nodiscard]] std::expected<platform::WebViewBounds, Error> current_child_tab_bounds();
// Moves and sizes one child web view; failures are ignored.
void place_child_tab(std::string_view label, const platform::WebViewBounds& bounds);

// A label of a child tab's web view: it starts with the child tab prefix.
bool is_child_webview_label(std::string_view label);

// Closes a child tab's web view; a failure is reported on standard error.
void close_tab_webview(std::string_view label);

// Hides every child web view but `except`.
void hide_other_tab_webviews(std::optional<std::string_view> except);

// Ends the loading state of a label and clears a pending activation of it.
void forget_tab_loading(App& app, std::string_view label);

// Loader threads started and not yet ended (any thread); tests wait for it to fall to zero.
std::size_t running_tab_loaders();

// Positions and sizes every child web view below the tab strip for the main window's inner size.
void relayout_child_tabs();

// After the first completed load of the main page: the main tab is shown first, and the tab that
// was active at the last save (if a child) starts loading and becomes active when it is ready. The
// other child tabs stay sleeping. Main thread.
void restore_last_active_child_tab(App& app);

// A finished load records the address; the first one per start restores the last active child tab.
void on_main_page_load(App& app, platform::PageLoadEvent event, std::string_view url);

}  // namespace qv
