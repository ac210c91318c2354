// Headless toasts: kept for the driver, activated by it on a thread of their own.
#include <memory>
#include <thread>
#include <utility>

#include "base/thread.hpp"
#include "platform/headless/internal.hpp"
#include "platform/toast_xml.hpp"

namespace qv::platform::backend {

using namespace headless_impl;

Result show_toast(Toast toast, ToastActivated on_activated, NotificationDone on_done) {
  {
    Lock held(desktop().mutex);
    State& s = desktop().state;
    // Without a test's logs only the latest toasts are kept, so a long run does not grow.
    if (!s.recording && s.toasts.size() >= 64) s.toasts.erase(s.toasts.begin());
    const std::uint64_t id = s.toasts.empty() ? 1 : s.toasts.back().id + 1;
    s.toasts.push_back({id, std::move(toast), std::make_shared<ToastActivated>(std::move(on_activated))});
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
    shown.push_back({entry.id, entry.toast, render_toast_xml(entry.toast)});
  }
  return shown;
}

bool activate_toast(std::uint64_t id, const std::string& arguments) {
  std::shared_ptr<ToastActivated> handler;
  {
    Lock held(desktop().mutex);
    for (ToastEntry& entry : desktop().state.toasts) {
      if (entry.id == id) handler = std::exchange(entry.on_activated, nullptr);
    }
  }
  if (!handler) return false;
  std::thread activation([&] { run_guarded("Toast-Aktivierung", [&] { (*handler)(arguments); }); });
  activation.join();
  return true;
}

}  // namespace qv::platform::headless
