#include "push/snooze.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "push/states.hpp"
#include "shell/settings_store.hpp"

namespace qv {
namespace {

constexpr std::string_view lock_failed = "Windows-Push-Snooze-Sperre konnte nicht gesetzt werden.";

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

}  // namespace qv
