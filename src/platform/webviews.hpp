// Web views: the engine's views of pages, a window's own and child views over it, and the bridge
// channel between the page script and the shell.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"
#include "platform/types.hpp"

namespace qv::platform {

enum class FrameKind { top, sub, unknown };

struct NavigationRequest {
  std::string_view webview;  // label of the web view that navigates
  const Url& url;            // parsed target
  std::string_view raw;      // the target as the engine reported it
  FrameKind frame;           // unknown when the engine cannot tell at this point
  bool user_gesture = false;  // the engine reports the navigation as the user's (a click, a key)
  // Asked once the address is about to become a top-level document without being a bridge request:
  // at the response of the top frame's main resource (also after a server redirect), when it fails,
  // or for a new window. A matched route is then cancelled without running.
  bool at_response = false;
};

// Synchronous decision on the main thread: true lets the navigation proceed.
using NavigationHandler = std::function<bool(const NavigationRequest&)>;
enum class PageLoadEvent { started, finished };
using PageLoadHandler = std::function<void(std::string_view webview, PageLoadEvent event, std::string_view url)>;
using TitleHandler = std::function<void(std::string_view webview, std::string_view title)>;

struct WebViewSpec {
  std::string label;
  std::string url;          // first address to load
  std::string init_script;     // runs at document start in the top frame only; empty: none
  std::string channel_script;  // the bridge channel's script (below); empty: no channel
  NavigationHandler on_navigation;
  PageLoadHandler on_page_load;
  TitleHandler on_title;
};

// The query key and value that only the top frame's initialisation script adds to bridge addresses.
// A backend that cannot tell frames apart at the navigation decision reports a navigation as
// FrameKind::top only when its address carries them; every other as it can tell. Main thread,
// before the first web view.
void set_bridge_secret(std::string_view key, std::string_view value);

// The bridge channel: a script message channel by this name that a backend whose engine has one
// offers in every web view with a channel script, so that the initialisation script hands its
// bridge addresses to the shell without navigating (a navigation of its own would replace one of
// the page's still under way). The channel exists only in a script world of the shell's own, in
// which the channel script alone runs (at document start, in the top frame only): no page or frame
// script sees it. A message still counts only by the secret: a text of at most max_bridge_message
// bytes that parses as an address carrying the bridge secret is asked about as the top frame's
// navigation to it (FrameKind::top, no gesture, not at the response); the verdict is dropped and
// nothing navigates. Every other message is dropped unasked.
inline constexpr std::string_view bridge_channel = "quentorivaBridge";
inline constexpr std::size_t max_bridge_message = 2 * 1024 * 1024;

[[nodiscard]] Result navigate(std::string_view webview, const Url& url);
[[nodiscard]] Result evaluate_script(std::string_view webview, std::string script);  // fire and forget
bool webview_exists(std::string_view webview);  // from any thread
// The address the web view currently shows, if any. From any thread.
std::optional<std::string> webview_url(std::string_view webview);

// Child web views lie over their window's own web view at a logical position and size.
struct WebViewBounds {
  double x = 0, y = 0, width = 1, height = 1;
};
using AddedHandler = std::function<void(Result added)>;
// Adds a child web view to `window`. From any thread: the creation is queued to the main thread and
// `on_added` runs there right after it, in the same task, with the outcome (also when creating
// fails). Once the event loop has ended nothing is queued and `on_added` is dropped. A new child is
// visible.
void add_child_webview(std::string_view window, WebViewSpec webview, WebViewBounds bounds, AddedHandler on_added);
[[nodiscard]] Result webview_show(std::string_view webview);
[[nodiscard]] Result webview_hide(std::string_view webview);
[[nodiscard]] Result webview_focus(std::string_view webview);
[[nodiscard]] Result webview_close(std::string_view webview);  // child web views only
// Logical; non-finite values and negative sizes are refused.
[[nodiscard]] Result webview_set_position(std::string_view webview, double x, double y);
[[nodiscard]] Result webview_set_size(std::string_view webview, double width, double height);
// Labels of every web view, in no particular order. From any thread.
std::vector<std::string> webview_labels();

}  // namespace qv::platform
