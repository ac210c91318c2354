// The headless tray: the icon, tooltip and menu kept in memory, text changes logged, menu and icon
// events simulated through the main queue.
#include <algorithm>
#include <utility>

#include "platform/headless/internal.hpp"

namespace qv::platform::backend {

using namespace headless_impl;

Result create_tray(TraySpec spec) {
  headless::TrayState tray;
  // Copies the pixels, so the recorded icon does not depend on the buffer behind the spec.
  tray.icon = headless::WindowIcon{spec.icon.width, spec.icon.height,
                                   std::vector<std::uint8_t>(spec.icon.pixels.begin(), spec.icon.pixels.end())};
  tray.tooltip = std::move(spec.tooltip);
  tray.menu = std::move(spec.menu);
  tray.menu_on_left_click = spec.menu_on_left_click;
  // The handlers are shared so that a queued task can keep its own reference; a tray created later
  // does not change whom an already queued event reaches.
  auto on_menu = std::make_shared<std::function<void(std::string_view)>>(std::move(spec.on_menu_event));
  auto on_icon = std::make_shared<std::function<void(const TrayIconEvent&)>>(std::move(spec.on_icon_event));
  auto on_host = std::make_shared<std::function<void(bool)>>(std::move(spec.on_host_changed));
  Desktop& d = desktop();
  Lock held(d.mutex);
  State& s = d.state;
  s.tray = std::move(tray);
  s.on_tray_menu = std::move(on_menu);
  s.on_tray_icon = std::move(on_icon);
  // Copied, not moved, since the task below needs the pointer too. That task also takes the value
  // of `tray_host` as it is now, not as it is when the task runs.
  s.on_tray_host = on_host;
  // The desktop answers after the call, as a real one does.
  headless_impl::post(d, [on_host, registered = s.tray_host] {
    // The pointer is set just above, so only the function inside it can be empty.
    if (*on_host) (*on_host)(registered);
  });
  return {};
}

bool tray_registered() {
  Lock held(desktop().mutex);
  // True needs both a created tray and a host that takes its icon.
  return desktop().state.tray && desktop().state.tray_host;
}

void tray_set_text(std::string_view id, const std::string& text) {
  Lock held(desktop().mutex);
  State& s = desktop().state;
  if (!s.tray) return;
  for (TrayMenuEntry& entry : s.tray->menu) {
    // Separators are passed over even if their id matches.
    if (!entry.separator && entry.id == id) entry.text = text;
  }
  // Logged whether or not an entry had this id, and also when the text stays the same. Without a
  // tray the call has returned before this.
  if (s.recording) s.tray_texts.push_back({std::string(id), text});
}

}  // namespace qv::platform::backend

namespace qv::platform::headless {

using namespace headless_impl;

std::optional<TrayState> tray() {
  Lock held(desktop().mutex);
  return desktop().state.tray;
}

std::vector<TrayTextChange> tray_text_changes() {
  Lock held(desktop().mutex);
  return desktop().state.tray_texts;
}

// Success means that the event was queued, not that the handler has run. Whether the item exists
// and is enabled is checked now, so changes before the task runs no longer matter.
std::expected<void, std::string> simulate_tray_menu_event(std::string_view id) {
  Desktop& d = desktop();
  Lock held(d.mutex);
  State& s = d.state;
  if (!s.tray) return std::unexpected("no tray");
  const auto entry = std::ranges::find_if(s.tray->menu, [&](const TrayMenuEntry& e) { return !e.separator && e.id == id; });
  if (entry == s.tray->menu.end()) return std::unexpected("no menu item " + std::string(id));
  if (!entry->enabled) return std::unexpected("the menu item " + std::string(id) + " is disabled");
  // The task owns a string made from the view, whose characters may be gone by the time it runs.
  headless_impl::post(d, [handler = s.on_tray_menu, item = std::string(id)] {
    if (handler && *handler) (*handler)(item);
  });
  return {};
}

std::expected<void, std::string> simulate_tray_icon_event(TrayIconEvent event) {
  Desktop& d = desktop();
  Lock held(d.mutex);
  State& s = d.state;
  if (!s.tray) return std::unexpected("no tray");
  // As with menu events, the handler and the event are taken now and the call happens later on the
  // queue, outside the lock held here.
  headless_impl::post(d, [handler = s.on_tray_icon, event] {
    if (handler && *handler) (*handler)(event);
  });
  return {};
}

void set_tray_host(bool present) {
  Desktop& d = desktop();
  Lock held(d.mutex);
  State& s = d.state;
  // Repeating the present state tells the handler nothing.
  if (s.tray_host == present) return;
  s.tray_host = present;
  // Without a tray the new state is just kept; create_tray reports it later. After
  // set_tray_host(false), a new tray's first answer is false.
  if (!s.tray) return;
  headless_impl::post(d, [handler = s.on_tray_host, present] {
    if (handler && *handler) (*handler)(present);
  });
}

}  // namespace qv::platform::headless
