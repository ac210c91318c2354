// Headless windows: their state in memory, events through the queue.
#include <cmath>
#include <utility>

#include "platform/headless/internal.hpp"

namespace qv::platform::headless_impl {

// A window's own scale wins over the monitor's, and 1.0 stands in when there is no usable monitor.
double window_scale(const State& s, const WindowState& w) {
  if (w.scale) return *w.scale;
  return s.monitor && usable(*s.monitor) ? s.monitor->scale : 1.0;
}

// The handler's answer matters only to a close request, which the caller asks itself.
void post_window_event(Desktop& d, std::string label, WindowEvent event) {
  // The label moves into the queued closure, which outlives this call, so the closure must own its
  // text.
  post(d, [label = std::move(label), event] { (void)backend::upcalls().deliver_window_event(label, event); });
}

// Takes the window and its web views out (the caller drops `gone` outside the lock); queues destroyed.
void destroy_window(Desktop& d, std::string_view label, std::vector<WebView>& gone) {
  const auto window = d.state.windows.find(label);
  if (window == d.state.windows.end()) return;
  // Copied before the erase, which destroys the key; the name is still needed to match the web
  // views and for the event.
  std::string name = window->first;
  d.state.windows.erase(window);
  for (auto view = d.state.webviews.begin(); view != d.state.webviews.end();) {
    if (view->second.window == name) {
      // The key has to be read and the view moved out before the erase ends the entry; the erase
      // then hands back the next position.
      backend::upcalls().forget_view(view->first);
      gone.push_back(std::move(view->second));
      view = d.state.webviews.erase(view);
    } else {
      ++view;
    }
  }
  post_window_event(d, std::move(name), WindowEvent::destroyed);
}

// A queued close request: the handler decides; the window closes when it allows or there is none.
void close_when_allowed(const std::string& label) {
  Desktop& d = desktop();
  {
    // The lock ends with this block, so the handler is asked without it and may call window
    // functions that take it.
    Lock held(d.mutex);
    if (!d.state.windows.contains(label)) return;
  }
  if (!backend::upcalls().deliver_window_event(label, WindowEvent::close_requested)) return;
  // Filled under the lock but declared ahead of it, so the web views are destroyed only after the
  // unlock. The window may have gone while the handler ran; destroy_window then does nothing.
  std::vector<WebView> gone;
  Lock held(d.mutex);
  destroy_window(d, label, gone);
  held.unlock();
}

void set_maximized(Desktop& d, WindowState& w, bool maximized) {
  // Asking for the state the window already has changes nothing and queues no event.
  if (w.maximized == maximized) return;
  const double width = w.width, height = w.height;
  w.maximized = maximized;
  if (maximized) {
    // The normal bounds are saved before the monitor's overwrite them. Without a usable monitor
    // the window keeps its size, and only the flag changes.
    w.normal = WindowState::Normal{w.width, w.height, w.x, w.y};
    if (d.state.monitor && usable(*d.state.monitor)) {
      const Monitor& m = *d.state.monitor;
      // Monitor values are physical pixels, window values logical: a width of 2880 at scale 1.5
      // becomes 1920.
      w.width = m.width / m.scale;
      w.height = m.height / m.scale;
      w.x = m.x / m.scale;
      w.y = m.y / m.scale;
    }
  } else if (w.normal) {
    w.width = w.normal->width;
    w.height = w.normal->height;
    w.x = w.normal->x;
    w.y = w.normal->y;
    w.normal.reset();
  }
  publish(d.state, w.label);
  post_window_event(d, w.label, WindowEvent::maximized_changed);
  // Compared with the size on entry: 800x600 maximised to 1920x1080 queues both events, a window
  // already that large only maximized_changed.
  if (w.width != width || w.height != height) post_window_event(d, w.label, WindowEvent::resized);
}

// The test driver's resizes, as a user can make them.
bool usable_size(double width, double height) {
  // Infinity and NaN are refused, zero is accepted.
  return std::isfinite(width) && std::isfinite(height) && width >= 0 && height >= 0;
}

namespace {

// Changes an existing window under the lock.
void change_window(std::string_view label, const std::function<void(Desktop&, WindowState&)>& change) {
  // The label must name an existing window, since the lookup's result is used directly. The change
  // runs before this returns, so callbacks may capture locals by reference; they hold the lock and
  // leave handler calls to the queue.
  Desktop& d = desktop();
  Lock held(d.mutex);
  change(d, d.state.windows.find(label)->second);
}

}  // namespace

}  // namespace qv::platform::headless_impl

namespace qv::platform::backend {

using namespace headless_impl;

// Window and web view are entered under one lock and the same label, so no other holder of the
// lock sees one without the other. The first load is decided after the lock is released.
void create_window(const WindowSpec& spec, const Placement& place, WebViewSpec webview,
                   const std::optional<Url>& first) {
  Desktop& d = desktop();
  {
    Lock held(d.mutex);
    WindowState state;
    state.label = spec.label;
    state.title = spec.title;
    state.min_width = spec.min_width;
    state.min_height = spec.min_height;
    state.decorations = spec.decorations;
    state.resizable = spec.resizable;
    state.visible = spec.visible;
    state.prevent_overflow = spec.prevent_overflow;
    state.width = place.width;
    state.height = place.height;
    state.x = place.x;
    state.y = place.y;
    state.centered = place.centered;
    // A window created hidden never takes the focus. The others lose it here without a focus_lost
    // event, unlike in window_focus.
    if (spec.visible && spec.focused) {
      for (auto& [label, other] : d.state.windows) other.focused = false;
      state.focused = true;
    }
    d.state.windows.emplace(spec.label, std::move(state));

    WebView view;
    view.window = spec.label;
    view.init_script = std::move(webview.init_script);
    view.channel_script = std::move(webview.channel_script);
    view.on_navigation = std::make_shared<NavigationHandler>(std::move(webview.on_navigation));
    view.on_page_load = std::make_shared<PageLoadHandler>(std::move(webview.on_page_load));
    view.on_title = std::make_shared<TitleHandler>(std::move(webview.on_title));
    d.state.webviews.emplace(spec.label, std::move(view));
    publish(d.state, spec.label);
    // Restored maximised: the window manager maximises it once it is there.
    if (place.maximized) set_maximized(d, d.state.windows.find(spec.label)->second, true);
  }
  // The first load is the shell's own: whether the handler let it proceed is already in the record.
  if (first) (void)decide_and_load(spec.label, *first, webview.url, FrameKind::top, true, NavigationSource::initial);
}

void window_unminimize(std::string_view label) {
  change_window(label, [](Desktop&, WindowState& w) { w.minimized = false; });
}

void window_show(std::string_view label) {
  change_window(label, [](Desktop&, WindowState& w) { w.visible = true; });
}

void window_hide(std::string_view label) {
  change_window(label, [](Desktop&, WindowState& w) {
    w.visible = false;
    w.focused = false;
  });
}

// As from the system: the window that had the focus loses it, then this one gains it.
void window_focus(std::string_view label, std::string_view activation_token) {
  // Losses are queued before the gain. Focusing the window that already has the focus only
  // replaces its token.
  change_window(label, [activation_token](Desktop& d, WindowState& w) {
    w.activation_token = std::string(activation_token);
    for (auto& [other_label, other] : d.state.windows) {
      if (other.focused && other_label != w.label) {
        other.focused = false;
        post_window_event(d, other_label, WindowEvent::focus_lost);
      }
    }
    if (!w.focused) {
      w.focused = true;
      post_window_event(d, w.label, WindowEvent::focus_gained);
    }
  });
}

void window_set_icon(std::string_view label, const RgbaIcon& icon) {
  // The pixels are copied, so the caller's icon need only last for the call.
  change_window(label, [&icon](Desktop&, WindowState& w) {
    w.icon = headless::WindowIcon{icon.width, icon.height, {icon.pixels.begin(), icon.pixels.end()}};
  });
}

void window_minimize(std::string_view label) {
  // The focus goes without an event, and window_unminimize does not give it back.
  change_window(label, [](Desktop&, WindowState& w) {
    w.minimized = true;
    w.focused = false;
  });
}

namespace {

void ask_maximized(std::string_view label, bool maximized) {
  change_window(label, [maximized](Desktop& d, WindowState& w) {
    // While states are held, the request is only noted, in order of arrival, and
    // window_is_maximized keeps reporting the old state.
    if (d.state.hold_window_states) {
      d.state.waiting_window_states.emplace_back(w.label, maximized);
    } else {
      set_maximized(d, w, maximized);
    }
  });
}

}  // namespace

void window_maximize(std::string_view label) { ask_maximized(label, true); }

void window_unmaximize(std::string_view label) { ask_maximized(label, false); }

bool window_is_maximized(std::string_view label) {
  bool maximized = false;
  change_window(label, [&maximized](Desktop&, WindowState& w) { maximized = w.maximized; });
  return maximized;
}

void window_request_close(std::string_view label) {
  // Queued because the lock is held here, while close_when_allowed takes it itself; the label is
  // copied, as the window may be gone by then.
  change_window(label, [](Desktop& d, WindowState& w) { post(d, [label = w.label] { close_when_allowed(label); }); });
}

Result window_start_dragging(std::string_view) { return {}; }

void window_center(std::string_view label) {
  // Centring and explicit coordinates exclude each other: this clears x and y, window_set_position
  // clears the flag.
  change_window(label, [](Desktop&, WindowState& w) {
    w.centered = true;
    w.x = w.y = std::nullopt;
  });
}

void window_set_size(std::string_view label, double width, double height) {
  // Queues resized even for an unchanged size, unlike set_maximized.
  change_window(label, [width, height](Desktop& d, WindowState& w) {
    w.width = width;
    w.height = height;
    publish(d.state, w.label);
    post_window_event(d, w.label, WindowEvent::resized);
  });
}

void window_set_position(std::string_view label, double x, double y) {
  change_window(label, [x, y](Desktop& d, WindowState& w) {
    w.x = x;
    w.y = y;
    w.centered = false;
    post_window_event(d, w.label, WindowEvent::moved);
  });
}

Result window_set_progress(std::string_view label, ProgressStatus status, std::optional<std::uint64_t> value) {
  // Both fields are replaced together, so a call without a value clears the earlier one.
  change_window(label, [status, value](Desktop&, WindowState& w) {
    w.progress = status;
    w.progress_value = value;
  });
  return {};
}

}  // namespace qv::platform::backend
