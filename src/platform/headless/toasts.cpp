// Headless toasts: kept for the driver, activated by it on a thread of their own.
#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include "base/thread.hpp"
#include "platform/headless/internal.hpp"
#include "platform/headless/toast_xml.hpp"

namespace qv::platform::backend {

using namespace headless_impl;

Result show_toast(Toast toast, ToastActivated on_activated, NotificationDone on_done) {
  std::shared_ptr<ToastActivated> dropped;  // let go outside the lock
  {
    Lock held(desktop().mutex);
    State& s = desktop().state;
    const auto awaiting = std::ranges::count_if(s.toasts, [](const ToastEntry& entry) { return !entry.closed; });
    if (static_cast<std::size_t>(awaiting) >= pending_toasts_limit) {
      const auto oldest = std::ranges::find_if(s.toasts, [](const ToastEntry& entry) { return !entry.closed; });
      dropped = std::exchange(oldest->on_activated, nullptr);
      oldest->closed = true;
    }
    // Without a test's logs only the toasts on screen are kept, so a long run does not grow.
    if (!s.recording) std::erase_if(s.toasts, [](const ToastEntry& entry) { return entry.closed; });
    s.toasts.push_back({++s.last_toast_id, std::move(toast), std::make_shared<ToastActivated>(std::move(on_activated))});
  }
  on_done({});
  return {};
}

}  // namespace qv::platform::backend

namespace qv::platform::headless {

using namespace headless_impl;

std::vector<ShownToast> toasts() {
  Lock held(desktop().mutex);
  std::vector<ShownToast> shown;
  for (const ToastEntry& entry : desktop().state.toasts) {
    shown.push_back({entry.id, entry.toast, render_toast_xml(entry.toast), entry.closed});
  }
  return shown;
}

bool activate_toast(std::uint64_t id, const std::string& arguments) {
  std::shared_ptr<ToastActivated> handler;
  {
    Lock held(desktop().mutex);
    for (ToastEntry& entry : desktop().state.toasts) {
      if (entry.id != id || entry.closed) continue;
      handler = std::exchange(entry.on_activated, nullptr);
      entry.closed = true;
    }
  }
  if (!handler) return false;
  std::thread activation([&] { run_guarded("Toast-Aktivierung", [&] { (*handler)(arguments); }); });
  activation.join();
  return true;
}

}  // namespace qv::platform::headless
