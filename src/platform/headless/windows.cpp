// Headless windows: their state in memory, events through the queue.
#include <algorithm>
#include <cmath>
#include <utility>

#include "base/output.hpp"
#include "base/thread.hpp"
#include "platform/headless/internal.hpp"

namespace qv::platform::headless_impl {

Result change_window(std::string_view operation, std::string_view label, std::string argument,
                     const std::function<std::optional<std::string>(State&, WindowState&)>& change) {
  Backend& b = backend();
  Lock held(b.mutex);
  std::optional<std::string> error = enter(b.state, operation, std::string(label), std::move(argument), Thread::main);
  if (!error) {
    const auto found = b.state.windows.find(label);
    error = found == b.state.windows.end() ? no_window(label) : change(b.state, found->second);
  }
  if (!error) return {};
  mark_failed(b.state);
  return std::unexpected(*error);
}

double window_scale(const State& s, const WindowState& w) {
  if (w.scale) return *w.scale;
  return s.monitor && usable(*s.monitor) ? s.monitor->scale : 1.0;
}

void deliver_window_event(const std::string& label, WindowEvent event) {
  std::shared_ptr<WindowEventHandler> handler;
  {
    Lock held(backend().mutex);
    handler = backend().state.on_window_event;
  }
  if (handler && *handler) (void)(*handler)(label, event);
}

void post_window_event(Backend& b, std::string label, WindowEvent event) {
  post(b, [label = std::move(label), event] { deliver_window_event(label, event); });
}

// Takes the window and its web views out (the caller drops `gone` outside the lock); queues destroyed.
void destroy_window(Backend& b, std::string_view label, std::vector<WebView>& gone) {
  const auto window = b.state.windows.find(label);
  if (window == b.state.windows.end()) return;
  std::string name = window->first;
  b.state.windows.erase(window);
  for (auto view = b.state.webviews.begin(); view != b.state.webviews.end();) {
    if (view->second.window == name) {
      gone.push_back(std::move(view->second));
      view = b.state.webviews.erase(view);
    } else {
      ++view;
    }
  }
  post_window_event(b, std::move(name), WindowEvent::destroyed);
}

// A queued close request: the handler decides; the window closes when it allows or there is none.
void close_when_allowed(const std::string& label) {
  Backend& b = backend();
  std::shared_ptr<WindowEventHandler> handler;
  {
    Lock held(b.mutex);
    if (!b.state.windows.contains(label)) return;
    handler = b.state.on_window_event;
  }
  if (handler && *handler && !(*handler)(label, WindowEvent::close_requested)) return;
  std::vector<WebView> gone;
  Lock held(b.mutex);
  destroy_window(b, label, gone);
  held.unlock();
}

// The test driver's resizes, as a user can make them.
bool usable_size(double width, double height) {
  return std::isfinite(width) && std::isfinite(height) && width >= 0 && height >= 0;
}

}  // namespace qv::platform::headless_impl

namespace qv::platform {

using namespace headless_impl;

// ---------------------------------------------------------------- windows

Result create_window(const WindowSpec& window, WebViewSpec webview) {
  Backend& b = backend();
  std::optional<Url> first;
  {
    Lock held(b.mutex);
    std::optional<std::string> error = enter(b.state, "create_window", window.label, webview.url, Thread::main);
    if (!error && window.label.empty()) error = std::string("Ein Fenster braucht eine Bezeichnung.");
    if (!error && (b.state.windows.contains(window.label) || b.state.webviews.contains(window.label))) {
      error = "Das Fenster \"" + window.label + "\" gibt es schon.";
    }
    if (!error && !webview.label.empty() && webview.label != window.label) {
      error = "Die Webansicht \"" + webview.label + "\" trägt nicht die Bezeichnung ihres Fensters \"" + window.label +
              "\".";
    }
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

    WindowState state;
    state.label = window.label;
    state.title = window.title;
    state.min_width = window.min_width;
    state.min_height = window.min_height;
    state.decorations = window.decorations;
    state.resizable = window.resizable;
    state.visible = window.visible;
    state.prevent_overflow = window.prevent_overflow;
    const front::Placement place = front::place_window(window, b.state.monitor, b.state.window_state);
    state.width = place.width;
    state.height = place.height;
    state.x = place.x;
    state.y = place.y;
    state.maximized = place.maximized;
    state.centered = place.centered;
    if (window.visible && window.focused) {
      for (auto& [label, other] : b.state.windows) other.focused = false;
      state.focused = true;
    }
    b.state.windows.emplace(window.label, std::move(state));

    WebView view;
    view.window = window.label;
    view.init_script = std::move(webview.init_script);
    view.on_navigation = std::make_shared<NavigationHandler>(std::move(webview.on_navigation));
    view.on_page_load = std::make_shared<PageLoadHandler>(std::move(webview.on_page_load));
    view.on_title = std::make_shared<TitleHandler>(std::move(webview.on_title));
    b.state.webviews.emplace(window.label, std::move(view));
  }
  if (first) (void)decide_and_load(window.label, *first, webview.url, FrameKind::top, true, NavigationSource::initial);
  return {};
}

bool window_exists(std::string_view label) {
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "window_exists", std::string(label), "");
  return b.state.windows.contains(label);
}

Result window_unminimize(std::string_view label) {
  return change_window("window_unminimize", label, "", [](State&, WindowState& w) -> std::optional<std::string> {
    w.minimized = false;
    return std::nullopt;
  });
}

Result window_show(std::string_view label) {
  return change_window("window_show", label, "", [](State&, WindowState& w) -> std::optional<std::string> {
    w.visible = true;
    return std::nullopt;
  });
}

Result window_hide(std::string_view label) {
  return change_window("window_hide", label, "", [](State&, WindowState& w) -> std::optional<std::string> {
    w.visible = false;
    w.focused = false;
    return std::nullopt;
  });
}

Result window_focus(std::string_view label) {
  return change_window("window_focus", label, "", [](State& s, WindowState& w) -> std::optional<std::string> {
    for (auto& [other_label, other] : s.windows) other.focused = false;
    w.focused = true;
    return std::nullopt;
  });
}

Result window_set_icon(std::string_view label, const RgbaIcon& icon) {
  const std::string size = std::to_string(icon.width) + "x" + std::to_string(icon.height);
  return change_window("window_set_icon", label, size, [&icon](State&, WindowState& w) -> std::optional<std::string> {
    if (auto refused = front::check_icon(icon)) return refused;
    w.icon = headless::WindowIcon{icon.width, icon.height, {icon.pixels.begin(), icon.pixels.end()}};
    return std::nullopt;
  });
}

Result window_minimize(std::string_view label) {
  return change_window("window_minimize", label, "", [](State&, WindowState& w) -> std::optional<std::string> {
    w.minimized = true;
    w.focused = false;
    return std::nullopt;
  });
}

Result window_maximize(std::string_view label) {
  return change_window("window_maximize", label, "", [](State&, WindowState& w) -> std::optional<std::string> {
    w.maximized = true;
    return std::nullopt;
  });
}

Result window_unmaximize(std::string_view label) {
  return change_window("window_unmaximize", label, "", [](State&, WindowState& w) -> std::optional<std::string> {
    w.maximized = false;
    return std::nullopt;
  });
}

std::expected<bool, std::string> window_is_maximized(std::string_view label) {
  bool maximized = false;
  auto result = change_window("window_is_maximized", label, "",
                              [&maximized](State&, WindowState& w) -> std::optional<std::string> {
                                maximized = w.maximized;
                                return std::nullopt;
                              });
  if (!result) return std::unexpected(result.error());
  return maximized;
}

Result window_request_close(std::string_view label) {
  return change_window("window_request_close", label, "", [](State&, WindowState& w) -> std::optional<std::string> {
    post(backend(), [label = w.label] { close_when_allowed(label); });
    return std::nullopt;
  });
}

Result window_start_dragging(std::string_view label) {
  return change_window("window_start_dragging", label, "",
                       [](State&, WindowState&) -> std::optional<std::string> { return std::nullopt; });
}

Result window_center(std::string_view label) {
  return change_window("window_center", label, "", [](State&, WindowState& w) -> std::optional<std::string> {
    w.centered = true;
    w.x = w.y = std::nullopt;
    return std::nullopt;
  });
}

Result window_set_size(std::string_view label, double width, double height) {
  return change_window("window_set_size", label, pair_text(width, 'x', height),
                       [width, height](State&, WindowState& w) -> std::optional<std::string> {
                         if (auto refused = front::check_window_size(width, height)) return refused;
                         w.width = width;
                         w.height = height;
                         post_window_event(backend(), w.label, WindowEvent::resized);
                         return std::nullopt;
                       });
}

Result window_set_position(std::string_view label, double x, double y) {
  return change_window("window_set_position", label, pair_text(x, ',', y),
                       [x, y](State&, WindowState& w) -> std::optional<std::string> {
                         if (auto refused = front::check_window_position(x, y)) return refused;
                         w.x = x;
                         w.y = y;
                         w.centered = false;
                         post_window_event(backend(), w.label, WindowEvent::moved);
                         return std::nullopt;
                       });
}

namespace {

// Reads a window from any thread.
template <class T>
std::expected<T, std::string> read_window(std::string_view operation, std::string_view label,
                                          const std::function<T(const State&, const WindowState&)>& read) {
  Backend& b = backend();
  Lock held(b.mutex);
  std::optional<std::string> error = enter(b.state, operation, std::string(label), "");
  const auto found = b.state.windows.find(label);
  if (!error && found == b.state.windows.end()) error = no_window(label);
  if (error) {
    mark_failed(b.state);
    return std::unexpected(*error);
  }
  return read(b.state, found->second);
}

}  // namespace

std::expected<PhysicalSize, std::string> window_inner_size(std::string_view label) {
  return read_window<PhysicalSize>("window_inner_size", label, [](const State& s, const WindowState& w) {
    const double scale = window_scale(s, w);
    return PhysicalSize{static_cast<std::uint32_t>(std::lround(w.width * scale)),
                        static_cast<std::uint32_t>(std::lround(w.height * scale))};
  });
}

std::expected<double, std::string> window_scale_factor(std::string_view label) {
  return read_window<double>("window_scale_factor", label,
                             [](const State& s, const WindowState& w) { return window_scale(s, w); });
}

Result window_set_progress(std::string_view label, ProgressStatus status, std::optional<std::uint64_t> value) {
  static constexpr const char* names[] = {"none", "indeterminate", "normal", "paused", "error"};
  std::string argument = names[static_cast<int>(status)];
  if (value) argument += " " + std::to_string(*value);
  return change_window("window_set_progress", label, std::move(argument),
                       [status, value](State&, WindowState& w) -> std::optional<std::string> {
                         w.progress = status;
                         w.progress_value = value;
                         return std::nullopt;
                       });
}

void set_window_event_handler(WindowEventHandler handler) {
  Backend& b = backend();
  auto shared = std::make_shared<WindowEventHandler>(std::move(handler));
  Lock held(b.mutex);
  (void)enter(b.state, "set_window_event_handler", "", "");
  std::swap(b.state.on_window_event, shared);
  held.unlock();  // the replaced handler goes outside the lock
}

}  // namespace qv::platform
