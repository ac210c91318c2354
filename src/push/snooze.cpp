#include "push/snooze.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/output.hpp"
#include "base/text.hpp"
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

void cut_text(std::string& text) { text.resize(utf8_prefix(text, snoozed_text_limit).size()); }

void cut_text(std::optional<std::string>& text) {
  if (text) cut_text(*text);
}

WindowsPushEvent bounded_copy(const WindowsPushEvent& event) {
  WindowsPushEvent copy = clone_windows_push_event(event);
  cut_text(copy.title);
  cut_text(copy.body);
  cut_text(copy.target_path);
  cut_text(copy.event_type);
  cut_text(copy.subtitle);
  cut_text(copy.progress_status);
  cut_text(copy.progress_value);
  return copy;
}

// Drops the oldest entries until the list is within its count and its size as stored.
void bound_list(std::vector<SnoozedWindowsPushEvent>& list) {
  if (list.size() > snoozed_events_limit) list.erase(list.begin(), list.end() - snoozed_events_limit);
  std::vector<std::size_t> sizes;
  sizes.reserve(list.size());
  std::size_t total = 0;
  for (const SnoozedWindowsPushEvent& entry : list) {
    sizes.push_back(serialize_snoozed_windows_push_event(entry).dump(2, ' ', false, Json::error_handler_t::replace).size());
    total += sizes.back();
  }
  std::size_t dropped = 0;
  while (total > snoozed_list_byte_limit && dropped + 1 < list.size()) total -= sizes[dropped++];
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(dropped));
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
  Json value = Json::array();
  for (const SnoozedWindowsPushEvent& entry : list) value.push_back(serialize_snoozed_windows_push_event(entry));
  auto saved = set_setting(*context.settings, snoozed_events_key, std::move(value));
  if (saved) return {};
  if (saved.error().kind == SettingsFailureKind::open) {
    return std::unexpected("Windows-Push-Snooze-Store konnte nicht geöffnet werden: " + saved.error().message);
  }
  return std::unexpected("Windows-Push-Snooze-Daten konnten nicht gespeichert werden: " + saved.error().message);
}

std::expected<void, std::string> snooze_push_event(PushContext& context, const WindowsPushEvent& event) {
  auto held = context.push->snooze_lock.lock();
  if (!held) return std::unexpected(std::string(lock_failed));
  std::vector<SnoozedWindowsPushEvent> list = load_snoozed_push_events(context);
  std::erase_if(list, [&](const SnoozedWindowsPushEvent& entry) { return entry.event.id == event.id; });
  list.push_back({saturating_add(unix_seconds_now(context.clock), snooze_delay_seconds), bounded_copy(event)});
  bound_list(list);
  return save_snoozed_push_events(context, list);
}

void deliver_due_snoozed_push_events(PushContext& context) {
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
  std::vector<Outcome> outcomes;
  outcomes.reserve(due.size());
  for (const SnoozedWindowsPushEvent& entry : due) {
    auto shown = show_push_toast(context, entry.event, toast_target_path(entry.event));
    if (shown) {
      out_line("QuenToriva Windows-Push erneut erinnert: id=" + std::to_string(entry.event.id));
    } else {
      err_line(std::string(push_line_prefix) + "Zurückgestellte Benachrichtigung " + std::to_string(entry.event.id) +
               " konnte nicht angezeigt werden: " + shown.error());
    }
    outcomes.push_back({entry.event.id, entry.show_at_unix, shown.has_value()});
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
