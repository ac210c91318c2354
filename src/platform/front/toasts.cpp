// Toasts: the checks every backend relies on.
#include <string>
#include <utility>

#include "platform/front/state.hpp"

namespace qv::platform {

using namespace front;

namespace {

std::optional<Error> toast_refusal(const Toast& toast) {
  if (toast.app_id.empty()) return refused("Der Toast braucht eine Anwendungskennung.");
  if (toast.title.empty()) return refused("Der Toast braucht einen Titel.");
  for (const ToastAction& action : toast.actions) {
    if (action.label.empty() || action.arguments.empty() || action.arguments == "default") {
      return refused("Eine Schaltfläche des Toasts ist ungültig.");
    }
  }
  if (toast.image && !toast.image->is_absolute()) return refused("Das Bild des Toasts braucht einen absoluten Pfad.");
  if (toast.progress_percent && (*toast.progress_percent < 0 || *toast.progress_percent > 100)) {
    return refused("Der Fortschritt des Toasts liegt nicht zwischen 0 und 100.");
  }
  return std::nullopt;
}

}  // namespace

Result show_toast(Toast toast, ToastActivated on_activated) {
  const std::string title = toast.title;
  return run_call<void>({"show_toast", toast.app_id, title}, [&]() -> Result {
    if (auto refusal = toast_refusal(toast)) return std::unexpected(std::move(*refusal));
    if (!on_activated) on_activated = [](const std::string&) {};
    return backend::show_toast(std::move(toast), std::move(on_activated));
  });
}

}  // namespace qv::platform
