// Headless web views: loads and navigations decided by the handlers, events through the queue.
#include <utility>

#include "platform/headless/internal.hpp"

namespace qv::platform::headless_impl {

void deliver_page_load(std::string label, PageLoadEvent event, std::string url) {
  std::shared_ptr<PageLoadHandler> handler;
  {
    Lock held(desktop().mutex);
    // Looked up when the event is delivered, not when it was queued, so events for a web view
    // closed in between are dropped.
    const auto found = desktop().state.webviews.find(label);
    if (found == desktop().state.webviews.end()) return;
    handler = found->second.on_page_load;
  }
  // Called without the lock, so the handler may call back into the desktop. The shared pointer
  // keeps it alive even if it closes its own web view.
  if (handler && *handler) (*handler)(label, event, url);
}

// Works like deliver_page_load: the web view's present handler is fetched under the lock and
// called after it.
void deliver_title(std::string label, std::string title) {
  std::shared_ptr<TitleHandler> handler;
  {
    Lock held(desktop().mutex);
    const auto found = desktop().state.webviews.find(label);
    if (found == desktop().state.webviews.end()) return;
    handler = found->second.on_title;
  }
  if (handler && *handler) (*handler)(label, title);
}

// The top frame shows `url` now; its events arrive through the main queue, as from an engine.
void load_top_frame(Desktop& d, const std::string& label, WebView& view, const std::string& url,
                    std::optional<std::string> title) {
  // Set before publish, which tells the front what the web view shows now. The caller holds the
  // lock throughout.
  view.url = url;
  publish(d.state, label);
  // A title passed in wins over the one scripted for exactly this address. With neither, no title
  // event is sent.
  if (!title) {
    if (const auto scripted = d.state.page_titles.find(url); scripted != d.state.page_titles.end()) {
      title = scripted->second;
    }
  }
  // The order of the posts is the order of the events: started, then the title if there is one,
  // then finished.
  post(d, [label, url] { deliver_page_load(label, PageLoadEvent::started, url); });
  if (title) post(d, [label, title = *title] { deliver_title(label, title); });
  post(d, [label, url] { deliver_page_load(label, PageLoadEvent::finished, url); });
}

// Asks the web view's handler without holding the lock, then loads when allowed.
bool decide_and_load(const std::string& label, const Url& url, std::string_view raw, FrameKind frame, bool top_frame,
                     NavigationSource source, headless::NavigationDetails details) {
  // Works in three steps: fetch the handler under the lock, ask it without the lock, then lock
  // again to record and load. An unknown label gives false and leaves no record.
  Desktop& d = desktop();
  std::shared_ptr<NavigationHandler> handler;
  {
    Lock held(d.mutex);
    const auto found = d.state.webviews.find(label);
    if (found == d.state.webviews.end()) return false;
    handler = found->second.on_navigation;
  }
  // A web view without a handler allows everything.
  const bool allowed = !(handler && *handler) ||
                       (*handler)(NavigationRequest{label, url, raw, frame, details.user_gesture, details.at_response});
  const std::string href = url.href();
  Lock held(d.mutex);
  // Refused navigations are recorded too, with `allowed` telling them apart.
  if (d.state.recording) {
    d.state.navigations.push_back(
        {label, href, std::string(raw), frame, source, allowed, details.user_gesture, details.at_response});
  }
  // Looked up afresh, because the handler ran unlocked and may have closed the web view, which
  // would make the earlier iterator invalid.
  const auto found = d.state.webviews.find(label);
  if (allowed && top_frame && found != d.state.webviews.end()) {
    load_top_frame(d, label, found->second, href, std::nullopt);
  }
  // Gives the handler's decision, which is not the same as a load: an allowed navigation outside
  // the top frame, or of a web view closed meanwhile, still returns true.
  return allowed;
}

namespace {

// Changes an existing web view under the lock.
void change_webview(std::string_view label, const std::function<void(State&, WebView&)>& change) {
  Desktop& d = desktop();
  Lock held(d.mutex);
  // The label must name an existing web view. `change` runs under the lock, so it must not call
  // anything that takes the lock again.
  change(d.state, d.state.webviews.find(label)->second);
}

}  // namespace

}  // namespace qv::platform::headless_impl

namespace qv::platform::backend {

using namespace headless_impl;

void navigate(std::string_view webview, const Url& url) {
  // Also passed as the raw address, so both addresses in the navigation record are the same here.
  const std::string href = url.href();
  // Asked of the handler like any navigation; a refused one simply does not load.
  (void)decide_and_load(std::string(webview), url, href, FrameKind::top, true, NavigationSource::shell);
}

void evaluate_script(std::string_view webview, std::string script) {
  change_webview(webview, [&script](State& s, WebView& v) {
    // The script is not run; it is kept for the driver while recording and dropped otherwise.
    if (s.recording) v.evaluations.push_back(std::move(script));
  });
}

void create_child_webview(std::string_view window, const WebViewBounds& bounds, WebViewSpec webview,
                          const std::optional<Url>& first) {
  Desktop& d = desktop();
  {
    Lock held(d.mutex);
    WebView view;
    view.window = std::string(window);
    view.child = true;
    view.bounds = bounds;
    view.init_script = std::move(webview.init_script);
    view.channel_script = std::move(webview.channel_script);
    view.on_navigation = std::make_shared<NavigationHandler>(std::move(webview.on_navigation));
    view.on_page_load = std::make_shared<PageLoadHandler>(std::move(webview.on_page_load));
    view.on_title = std::make_shared<TitleHandler>(std::move(webview.on_title));
    // The web view must be in the map before the first navigation, since decide_and_load finds it
    // and its handler by label.
    d.state.webviews.emplace(webview.label, std::move(view));
    publish(d.state, webview.label);
  }
  // Outside the block above, because decide_and_load takes the lock itself. Without a first
  // address nothing loads and no page events are queued; if the handler refuses it, the web view
  // stays, with no address.
  if (first) (void)decide_and_load(webview.label, *first, webview.url, FrameKind::top, true, NavigationSource::initial);
}

void webview_show(std::string_view webview) {
  change_webview(webview, [](State&, WebView& v) { v.visible = true; });
}

void webview_hide(std::string_view webview) {
  change_webview(webview, [](State&, WebView& v) {
    v.visible = false;
    // A hidden web view gives up the focus, and webview_show does not give it back.
    v.focused = false;
  });
}

void webview_focus(std::string_view webview) {
  change_webview(webview, [](State& s, WebView& v) {
    // Clears the focus in every window's web views first, so at most one has it after this call.
    for (auto& [label, other] : s.webviews) other.focused = false;
    v.focused = true;
  });
}

void webview_close(std::string_view webview) {
  std::optional<WebView> closed;  // its handlers go outside the lock
  Desktop& d = desktop();
  Lock held(d.mutex);
  const auto found = d.state.webviews.find(webview);
  // Moved out so that the handlers are destroyed after the unlock at the end.
  closed = std::move(found->second);
  d.state.webviews.erase(found);
  // After the erase, so that the front is told the web view is gone.
  publish(d.state, webview);
  held.unlock();
}

void webview_set_position(std::string_view webview, double x, double y) {
  // Leaves the size alone, as webview_set_size leaves the position.
  change_webview(webview, [x, y](State&, WebView& v) {
    v.bounds.x = x;
    v.bounds.y = y;
  });
}

void webview_set_size(std::string_view webview, double width, double height) {
  change_webview(webview, [width, height](State&, WebView& v) {
    v.bounds.width = width;
    v.bounds.height = height;
  });
}

}  // namespace qv::platform::backend
