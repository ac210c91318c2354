#include "push/snooze.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/output.hpp"
#include "push/activation.hpp"
#include "push/context.hpp"
#include "push/toast.hpp"

namespace qv {
namespace {

constexpr std::string_view lock_failed = "Windows-Push-Snooze-Sperre konnte nicht gesetzt werden.";

struct Outcome {
  std::uint64_t id;
  std::uint64_t show_at_unix;  // as it was when taken for showing
  bool shown;
};

// The list's JSON as the store writes it.
Json snoozed_list_json(const std::vector<SnoozedWindowsPushEvent>& list) {
  Json value = Json::array();
  for (const SnoozedWindowsPushEvent& entry : list) value.push_back(serialize_snoozed_windows_push_event(entry));
  return value;
}

std::size_t stored_size(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace).size(); }

std::expected<void, std::string> save_snoozed_list(PushContext& context, Json value) {
  auto saved = set_setting(*context.settings, snoozed_events_key, std::move(value));
  if (saved) return {};
  if (saved.error().kind == SettingsFailureKind::open) {
    return std::unexpected("Windows-Push-Snooze-Store konnte nicht geöffnet werden: " + saved.error().message);
  }
  return std::unexpected("Windows-Push-Snooze-Daten konnten nicht gespeichert werden: " + saved.error().message);
}

}  // namespace

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::vector<SnoozedWindowsPushEvent> load_snoozed_push_events(PushContext& context) {
  auto stored = get_setting(*context.settings, snoozed_events_key);
  if (!stored || !*stored) return {};
  auto list = snoozed_push_events_from_json(**stored);
  if (!list) return {};
  return std::move(*list);
}

std::expected<void, std::string> save_snoozed_push_events(PushContext& context,
                                                          const std::vector<SnoozedWindowsPushEvent>& list) {
  return save_snoozed_list(context, snoozed_list_json(list));
}

std::expected<void, std::string> snooze_push_event(PushContext& context, const WindowsPushEvent& event) {
  auto held = context.push->snooze_lock.lock();
  if (!held) return std::unexpected(std::string(lock_failed));
  std::vector<SnoozedWindowsPushEvent> list = load_snoozed_push_events(context);
  std::erase_if(list, [&](const SnoozedWindowsPushEvent& entry) { return entry.event.id == event.id; });
  list.push_back({saturating_add(unix_seconds_now(context.clock), snooze_delay_seconds), kept_push_event_copy(event)});
  Json value = snoozed_list_json(list);
  if (stored_size(value) > snoozed_list_byte_limit) {
    return std::unexpected("Die Benachrichtigung " + std::to_string(event.id) +
                           " wurde nicht zurückgestellt: Die Liste der zurückgestellten Benachrichtigungen ist voll.");
  }
  return save_snoozed_list(context, std::move(value));
}

void deliver_due_snoozed_push_events(PushContext& context, std::stop_token stop) {
  const std::string failed_lock_line = std::string(push_line_prefix) + "Snooze-Sperre konnte nicht gesetzt werden.";
  std::vector<SnoozedWindowsPushEvent> due;
  std::uint64_t retry_at = 0;
  {
    auto held = context.push->snooze_lock.lock();
    if (!held) {
      err_line(failed_lock_line);
      return;
    }
    const std::vector<SnoozedWindowsPushEvent> list = load_snoozed_push_events(context);
    if (list.empty()) return;
    const std::uint64_t now = unix_seconds_now(context.clock);
    retry_at = saturating_add(now, snooze_retry_seconds);
    std::ranges::copy_if(list, std::back_inserter(due),
                         [now](const SnoozedWindowsPushEvent& entry) { return entry.show_at_unix <= now; });
  }
  if (due.empty()) return;

  // Shown without the lock: an activation may snooze (and take the lock) meanwhile.
  // Sent all at once and awaited together, so a desktop that does not answer costs one wait.
  ToastBatch batch;
  for (const SnoozedWindowsPushEvent& entry : due) show_push_toast(context, entry.event, toast_target_path(entry.event), batch.slot());
  const auto answers = batch.wait(stop);
  std::vector<Outcome> outcomes;
  outcomes.reserve(due.size());
  for (std::size_t i = 0; i < due.size(); ++i) {
    const SnoozedWindowsPushEvent& entry = due[i];
    if (!answers[i]) continue;  // stopped before the desktop answered: stays due
    if (*answers[i]) {
      out_line("QuenToriva Windows-Push erneut erinnert: id=" + std::to_string(entry.event.id));
    } else {
      err_line(std::string(push_line_prefix) + "Zurückgestellte Benachrichtigung " + std::to_string(entry.event.id) +
               " konnte nicht angezeigt werden: " + answers[i]->error());
    }
    outcomes.push_back({entry.event.id, entry.show_at_unix, answers[i]->has_value()});
  }

  auto held = context.push->snooze_lock.lock();
  if (!held) {
    err_line(failed_lock_line);
    return;
  }
  // Read again: entries snoozed meanwhile stay, and one snoozed anew (a new due time) is not ours.
  std::vector<SnoozedWindowsPushEvent> list = load_snoozed_push_events(context);
  std::vector<SnoozedWindowsPushEvent> kept;
  kept.reserve(list.size());
  bool changed = false;
  for (SnoozedWindowsPushEvent& entry : list) {
    const auto outcome = std::ranges::find_if(
        outcomes, [&](const Outcome& o) { return o.id == entry.event.id && o.show_at_unix == entry.show_at_unix; });
    if (outcome == outcomes.end()) {
      kept.push_back(std::move(entry));
      continue;
    }
    changed = true;
    if (outcome->shown) continue;
    entry.show_at_unix = retry_at;
    kept.push_back(std::move(entry));
  }
  if (!changed) return;
  if (auto saved = save_snoozed_push_events(context, kept); !saved)
    err_line(std::string(push_line_prefix) + saved.error());
}

}  // namespace qv
