/*
 * Reads and changes whether the program starts with Windows. A process with a package identity
 * uses the packaged startup task, one without it the classic autostart entry;
 * read_autostart_enabled and set_autostart_enabled make that choice, so callers need not know
 * which applies. Task work opens the task first, then reads its state, and that state decides
 * whether a change is possible. Failures travel as German messages, which set_autostart_enabled
 * returns and the other two entry points write out.
 */
#include "shell/autostart.hpp"

#include "base/output.hpp"
#include "platform/desktop_integration.hpp"
#include "shell/app.hpp"
#include "shell/execution_mode.hpp"
#include "shell/settings_store.hpp"

namespace qv {
namespace {

namespace state = startup_task_state;
using Outcome = std::expected<void, std::string>;

constexpr std::string_view disabled_by_user_message =
    "Autostart wurde in Windows deaktiviert. Bitte aktiviere QuenToriva unter Windows → Einstellungen → Apps → "
    "Autostart.";
constexpr std::string_view disabled_by_policy_message = "Autostart wird durch eine Windows-Richtlinie blockiert.";
constexpr std::string_view state_unreadable =
    "Der Status der paketierten Windows-Startaufgabe konnte nicht gelesen werden: ";

Outcome fail(std::string_view message) { return std::unexpected(std::string(message)); }

bool counts_as_on(std::int32_t value) { return value == state::enabled || value == state::enabled_by_policy; }

std::expected<std::int32_t, std::string> read_task_state() {
  // Opening first separates a task that cannot be opened from one whose state cannot be read, each
  // with its own message.
  if (auto opened = open_startup_task(); !opened) return std::unexpected(std::move(opened.error()));
  auto value = platform::startup_task_state(startup_task_id);
  if (!value) return std::unexpected(std::string(state_unreadable) + value.error().message);
  return *value;
}

Outcome request_task_enable() {
  auto result = platform::startup_task_request_enable(startup_task_id);
  if (!result) {
    const auto& failure = result.error();
    if (failure.stage == platform::AsyncFailure::Stage::start) {
      return fail("Windows konnte die Startaufgabe nicht zur Aktivierung vorbereiten: " + failure.error.message);
    }
    return fail("Windows konnte die Aktivierung der Startaufgabe nicht abschließen: " + failure.error.message);
  }
  // A completed request does not mean the task is on: the user or a policy can still keep it off,
  // so the returned state decides.
  switch (*result) {
    case state::enabled:
    case state::enabled_by_policy:
      return {};
    case state::disabled_by_user:
      return fail(disabled_by_user_message);
    case state::disabled_by_policy:
      return fail(disabled_by_policy_message);
    default:
      return fail("Windows hat die QuenToriva-Startaufgabe nicht aktiviert.");
  }
}

Outcome set_task_enabled(bool enabled) {
  auto current = read_task_state();
  if (!current) return std::unexpected(std::move(current.error()));
  if (enabled) {
    switch (*current) {
      case state::enabled:
      case state::enabled_by_policy:
        return {};
      // Only this state leads to a request. Once the user has switched the task off in Windows, a
      // program cannot switch it back on, so that case returns directions to the settings instead.
      case state::disabled:
        return request_task_enable();
      case state::disabled_by_user:
        return fail(disabled_by_user_message);
      case state::disabled_by_policy:
        return fail(disabled_by_policy_message);
      default:
        return fail("Der Windows-Autostart besitzt einen unbekannten Status.");
    }
  }
  switch (*current) {
    case state::enabled:
      if (auto disabled = platform::startup_task_disable(startup_task_id); !disabled) {
        return fail("Die Windows-Startaufgabe konnte nicht deaktiviert werden: " + disabled.error().message);
      }
      return {};
    case state::enabled_by_policy:
      return fail("Autostart wird durch eine Windows-Richtlinie erzwungen.");
    // The remaining states do not count as on, so there is nothing to switch off and the call
    // succeeds, even for a state that enabling would reject as unknown.
    default:
      return {};
  }
}

Outcome set_entry_enabled(bool enabled) {
  // Only a state that was read can be left alone; after a failed read the change is made.
  if (auto current = platform::autostart_entry_enabled(); current && *current == enabled) return {};
  if (enabled) {
    if (auto done = platform::autostart_entry_enable(); !done) {
      return fail("Der klassische Windows-Autostart konnte nicht aktiviert werden: " + done.error().message);
    }
    return {};
  }
  if (auto done = platform::autostart_entry_disable(); !done) {
    return fail("Der klassische Windows-Autostart konnte nicht deaktiviert werden: " + done.error().message);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> open_startup_task() {
  auto opened = platform::startup_task_open(startup_task_id);
  if (opened) return {};
  if (opened.error().stage == platform::AsyncFailure::Stage::start) {
    return fail("Die paketierte Windows-Startaufgabe konnte nicht geöffnet werden: " + opened.error().error.message);
  }
  return fail("Die paketierte Windows-Startaufgabe konnte nicht geladen werden: " + opened.error().error.message);
}

bool read_autostart_enabled() {
  if (!current_app_user_model_id()) {
    const auto enabled = platform::autostart_entry_enabled();
    return enabled && *enabled;
  }
  auto value = read_task_state();
  // A failed read is reported as off. The packaged branch also writes the reason, while the
  // classic branch above stays silent.
  if (!value) {
    err_line("QuenToriva Windows-Autostart: " + value.error());
    return false;
  }
  return counts_as_on(*value);
}

std::expected<void, std::string> set_autostart_enabled(bool enabled) {
  return current_app_user_model_id() ? set_task_enabled(enabled) : set_entry_enabled(enabled);
}

void apply_default_autostart_once(App& app) {
  // A missing flag reads as false, so the first start goes on. Once it is set, a user who turns
  // autostart off is not overruled at the next start.
  if (read_bool_setting(app.settings, autostart_initialized_key, false)) return;
  // The flag is written only after success, so a failed attempt is repeated at the next call.
  if (auto enabled = set_autostart_enabled(true); !enabled) {
    err_line("QuenToriva: Standard-Autostart konnte nicht aktiviert werden: " + enabled.error());
    return;
  }
  (void)write_bool_setting(app.settings, autostart_initialized_key, true);
}

}  // namespace qv
