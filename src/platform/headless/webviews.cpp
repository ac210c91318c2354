// Headless web views: loads and navigations decided by the handlers, events through the queue.
#include <utility>

#include "base/output.hpp"
#include "base/thread.hpp"
#include "platform/headless/internal.hpp"

namespace qv::platform::headless_impl {

void deliver_page_load(std::string label, PageLoadEvent event, std::string url) {
  std::shared_ptr<PageLoadHandler> handler;
  {
    Lock held(backend().mutex);
    const auto found = backend().state.webviews.find(label);
    if (found == backend().state.webviews.end()) return;
    handler = found->second.on_page_load;
  }
  if (handler && *handler) (*handler)(label, event, url);
}

void deliver_title(std::string label, std::string title) {
  std::shared_ptr<TitleHandler> handler;
  {
    Lock held(backend().mutex);
    const auto found = backend().state.webviews.find(label);
    if (found == backend().state.webviews.end()) return;
    handler = found->second.on_title;
  }
  if (handler && *handler) (*handler)(label, title);
}

// The top frame shows `url` now; its events arrive through the main queue, as from an engine.
void load_top_frame(Backend& b, const std::string& label, WebView& view, const std::string& url,
                    std::optional<std::string> title) {
  view.url = url;
  if (!title) {
    if (const auto scripted = b.state.page_titles.find(url); scripted != b.state.page_titles.end()) {
      title = scripted->second;
    }
  }
  post(b, [label, url] { deliver_page_load(label, PageLoadEvent::started, url); });
  if (title) post(b, [label, title = *title] { deliver_title(label, title); });
  post(b, [label, url] { deliver_page_load(label, PageLoadEvent::finished, url); });
}

// Asks the web view's handler without holding the lock, then loads when allowed.
bool decide_and_load(const std::string& label, const Url& url, std::string_view raw, FrameKind frame, bool top_frame,
                     NavigationSource source, headless::NavigationDetails details) {
  Backend& b = backend();
  std::shared_ptr<NavigationHandler> handler;
  {
    Lock held(b.mutex);
    const auto found = b.state.webviews.find(label);
    if (found == b.state.webviews.end()) return false;
    handler = found->second.on_navigation;
  }
  const bool allowed = !(handler && *handler) ||
                       (*handler)(NavigationRequest{label, url, raw, frame, details.user_gesture, details.at_response});
  const std::string href = url.href();
  Lock held(b.mutex);
  if (b.state.recording) {
    b.state.navigations.push_back(
        {label, href, std::string(raw), frame, source, allowed, details.user_gesture, details.at_response});
  }
  const auto found = b.state.webviews.find(label);
  if (allowed && top_frame && found != b.state.webviews.end()) {
    load_top_frame(b, label, found->second, href, std::nullopt);
  }
  return allowed;
}

}  // namespace qv::platform::headless_impl

namespace qv::platform {

using namespace headless_impl;

// ---------------------------------------------------------------- web views

// The headless desktop is told each navigation's frame directly; it keeps the secret only.
void set_bridge_secret(std::string_view key, std::string_view value) {
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "set_bridge_secret", "", std::string(key));
  b.state.bridge_secret_key = std::string(key);
  b.state.bridge_secret = std::string(value);
}

Result navigate(std::string_view webview, const Url& url) {
  const std::string href = url.href();
  {
    Backend& b = backend();
    Lock held(b.mutex);
    std::optional<std::string> error = enter(b.state, "navigate", std::string(webview), href, Thread::main);
    if (!error && !b.state.webviews.contains(webview)) error = no_webview(webview);
    if (error) {
      mark_failed(b.state);
      return std::unexpected(*error);
    }
  }
  (void)decide_and_load(std::string(webview), url, href, FrameKind::top, true, NavigationSource::shell);
  return {};
}

Result evaluate_script(std::string_view webview, std::string script) {
  Backend& b = backend();
  Lock held(b.mutex);
  std::optional<std::string> error = enter(b.state, "evaluate_script", std::string(webview), script, Thread::main);
  const auto found = b.state.webviews.find(webview);
  if (!error && found == b.state.webviews.end()) error = no_webview(webview);
  if (error) {
    mark_failed(b.state);
    return std::unexpected(*error);
  }
  if (b.state.recording) found->second.evaluations.push_back(std::move(script));
  return {};
}

bool webview_exists(std::string_view webview) {
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "webview_exists", std::string(webview), "");
  return b.state.webviews.contains(webview);
}

std::optional<std::string> webview_url(std::string_view webview) {
  Backend& b = backend();
  Lock held(b.mutex);
  if (enter(b.state, "webview_url", std::string(webview), "")) return std::nullopt;
  const auto found = b.state.webviews.find(webview);
  if (found == b.state.webviews.end()) return std::nullopt;
  return found->second.url;
}

namespace {

std::string bounds_text(const WebViewBounds& bounds) {
  return pair_text(bounds.x, ',', bounds.y) + " " + pair_text(bounds.width, 'x', bounds.height);
}

// Builds the child on the main thread, then asks about its first address as for a window's web view.
Result create_child_webview(const std::string& window, WebViewSpec& webview, const WebViewBounds& bounds) {
  Backend& b = backend();
  std::optional<Url> first;
  {
    Lock held(b.mutex);
    std::optional<std::string> error = enter(b.state, "add_child_webview", webview.label,
                                             window + " " + bounds_text(bounds) + " " + webview.url, Thread::main);
    if (!error && !b.state.windows.contains(window)) error = no_window(window);
    if (!error && webview.label.empty()) error = std::string("Eine Webansicht braucht eine Bezeichnung.");
    if (!error && (b.state.windows.contains(webview.label) || b.state.webviews.contains(webview.label))) {
      error = "Die Webansicht \"" + webview.label + "\" gibt es schon.";
    }
    if (!error) error = front::check_webview_bounds(bounds);
    if (!error && !webview.url.empty()) {
      if (auto parsed = parse_url(webview.url)) {
        first = std::move(*parsed);
      } else {
        error = bad_start_address(webview.url);
      }
    }
    if (error) {
      mark_failed(b.state);
      return std::unexpected(*error);
    }
    WebView view;
    view.window = window;
    view.child = true;
    view.bounds = bounds;
    view.init_script = std::move(webview.init_script);
    view.on_navigation = std::make_shared<NavigationHandler>(std::move(webview.on_navigation));
    view.on_page_load = std::make_shared<PageLoadHandler>(std::move(webview.on_page_load));
    view.on_title = std::make_shared<TitleHandler>(std::move(webview.on_title));
    b.state.webviews.emplace(webview.label, std::move(view));
  }
  if (first) (void)decide_and_load(webview.label, *first, webview.url, FrameKind::top, true, NavigationSource::initial);
  return {};
}

Result change_webview(std::string_view operation, std::string_view label, std::string argument,
                      const std::function<std::optional<std::string>(State&, WebView&)>& change) {
  Backend& b = backend();
  Lock held(b.mutex);
  std::optional<std::string> error = enter(b.state, operation, std::string(label), std::move(argument), Thread::main);
  if (!error) {
    const auto found = b.state.webviews.find(label);
    error = found == b.state.webviews.end() ? no_webview(label) : change(b.state, found->second);
  }
  if (!error) return {};
  mark_failed(b.state);
  return std::unexpected(*error);
}

}  // namespace

// While child web views are held (test driver), a caller off the main thread waits here before queueing. When the loop
// has ended the task, and `on_added` with it, is dropped: there is no main thread left to run it.
void add_child_webview(std::string_view window, WebViewSpec webview, WebViewBounds bounds, AddedHandler on_added) {
  Backend& b = backend();
  std::string label = webview.label;
  auto task = [window = std::string(window), webview = std::move(webview), bounds,
               on_added = std::move(on_added)]() mutable {
    Result added = create_child_webview(window, webview, bounds);
    if (on_added) on_added(std::move(added));
  };
  Lock held(b.mutex);
  std::shared_ptr<HeldChild> gate;
  if (b.state.hold_children && !on_main(b.state)) {
    gate = std::make_shared<HeldChild>();
    gate->label = std::move(label);
    b.state.held_children.push_back(gate);
    b.wake.notify_all();
    b.wake.wait(held, [&] { return gate->released || gate->dropped; });
  }
  const bool drop = (gate && gate->dropped) || b.state.loop_ended;
  if (!drop) post(b, std::move(task));
  if (gate) {
    (drop ? gate->dropped : gate->queued) = true;
    b.wake.notify_all();
  }
  held.unlock();  // a dropped task (and its captures) goes outside the lock
}

Result webview_show(std::string_view webview) {
  return change_webview("webview_show", webview, "", [](State&, WebView& v) -> std::optional<std::string> {
    v.visible = true;
    return std::nullopt;
  });
}

Result webview_hide(std::string_view webview) {
  return change_webview("webview_hide", webview, "", [](State&, WebView& v) -> std::optional<std::string> {
    v.visible = false;
    v.focused = false;
    return std::nullopt;
  });
}

Result webview_focus(std::string_view webview) {
  return change_webview("webview_focus", webview, "", [](State& s, WebView& v) -> std::optional<std::string> {
    for (auto& [label, other] : s.webviews) other.focused = false;
    v.focused = true;
    return std::nullopt;
  });
}

Result webview_close(std::string_view webview) {
  std::optional<WebView> closed;  // its handlers go outside the lock
  return change_webview("webview_close", webview, "", [&](State& s, WebView& v) -> std::optional<std::string> {
    if (!v.child) return "Die Webansicht \"" + std::string(webview) + "\" gehört zu ihrem Fenster.";
    const auto found = s.webviews.find(webview);
    closed = std::move(found->second);
    s.webviews.erase(found);
    return std::nullopt;
  });
}

Result webview_set_position(std::string_view webview, double x, double y) {
  return change_webview("webview_set_position", webview, pair_text(x, ',', y),
                        [x, y](State&, WebView& v) -> std::optional<std::string> {
                          if (auto refused = front::check_webview_position(x, y)) return refused;
                          v.bounds.x = x;
                          v.bounds.y = y;
                          return std::nullopt;
                        });
}

Result webview_set_size(std::string_view webview, double width, double height) {
  return change_webview("webview_set_size", webview, pair_text(width, 'x', height),
                        [width, height](State&, WebView& v) -> std::optional<std::string> {
                          if (auto refused = front::check_webview_size(width, height)) return refused;
                          v.bounds.width = width;
                          v.bounds.height = height;
                          return std::nullopt;
                        });
}

std::vector<std::string> webview_labels() {
  Backend& b = backend();
  Lock held(b.mutex);
  std::vector<std::string> labels;
  if (enter(b.state, "webview_labels", "", "")) return labels;
  for (const auto& [label, view] : b.state.webviews) labels.push_back(label);
  return labels;
}

}  // namespace qv::platform
