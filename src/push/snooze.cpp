/*
 * Keeps snoozed events in memory, hands out those that are due and saves the list after changes.
 * Entries live in a list in snooze order, with an index by event id and a running byte total, all
 * under one lock. A due entry is only marked when taken; settle_due_snooze later removes it,
 * delays it or frees it again, recognising it by its serial. Two counters, changes and saved, tell
 * whether the store is behind.
 */
#include "push/snooze.hpp"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/background_writer.hpp"
#include "base/output.hpp"
#include "push/context.hpp"
#include "push/states.hpp"
#include "shell/settings_store.hpp"

namespace qv {
namespace {

constexpr std::string_view lock_failed = "Windows-Push-Snooze-Sperre konnte nicht gesetzt werden.";
constexpr std::string_view snooze_write_slot = "snoozed-events";

// One entry's JSON inside the list as the store writes it (indented as an element), without the
// separator: the list's size is the sum of its entries', "[\n", "\n]" and ",\n" between them.
std::size_t entry_stored_bytes(const SnoozedWindowsPushEvent& snoozed) {
  // Dumping the entry in an array of its own gives it the indentation of a list element; the 4
  // bytes taken off are the brackets and their two line breaks. The replace handler keeps invalid
  // UTF-8 from throwing.
  const Json alone = Json::array({serialize_snoozed_windows_push_event(snoozed)});
  return alone.dump(2, ' ', false, Json::error_handler_t::replace).size() - 4;
}

// An empty list is "[]", 2 bytes. Two entries of 100 and 150 bytes give 4 + 250 + 2 = 256.
std::size_t list_stored_bytes(std::size_t entries, std::size_t entry_bytes) {
  return entries == 0 ? 2 : 4 + entry_bytes + 2 * (entries - 1);
}

// The id and size are read from the node, so the node is erased last. The iterator comes by value,
// so callers can pass the one stored in by_id although that map entry goes first.
void remove_entry(SnoozeList& list, std::list<SnoozeEntry>::iterator entry) {
  list.by_id.erase(entry->snoozed.event.id);
  list.entry_bytes -= entry->stored_bytes;
  list.entries.erase(entry);
}

// Callers first remove an entry with the same id; otherwise by_id would point to the new one while
// the old one stayed in the list.
void add_entry(SnoozeList& list, SnoozedWindowsPushEvent snoozed, std::size_t size) {
  const std::uint64_t id = snoozed.event.id;
  list.entries.push_back({std::move(snoozed), size, list.next_serial++, false});
  list.by_id[id] = std::prev(list.entries.end());
  list.entry_bytes += size;
}

// Call with the list's lock held. The flag is set before reading, so a failed read leaves an empty
// list and is not tried again. Loading does not raise changes and so causes no write; of stored
// duplicates the last one wins.
void ensure_loaded(PushContext& context, SnoozeList& list) {
  if (list.loaded) return;
  list.loaded = true;
  auto stored = get_setting(*context.settings, snoozed_events_key);
  if (!stored || !*stored) return;
  auto read = snoozed_push_events_from_json(**stored);
  if (!read) return;
  for (SnoozedWindowsPushEvent& snoozed : *read) {
    const std::uint64_t id = snoozed.event.id;
    if (const auto older = list.by_id.find(id); older != list.by_id.end()) remove_entry(list, older->second);
    const std::size_t size = entry_stored_bytes(snoozed);
    add_entry(list, std::move(snoozed), size);
  }
}

std::expected<void, std::string> save_json(PushContext& context, Json value) {
  auto saved = set_setting(*context.settings, snoozed_events_key, std::move(value));
  if (saved) return {};
  if (saved.error().kind == SettingsFailureKind::open) {
    return std::unexpected("Windows-Push-Snooze-Store konnte nicht geöffnet werden: " + saved.error().message);
  }
  return std::unexpected("Windows-Push-Snooze-Daten konnten nicht gespeichert werden: " + saved.error().message);
}

// Writes the newest list unless the store holds it already.
std::expected<void, std::string> save_newest(PushContext& context) {
  std::uint64_t changes = 0;
  Json value = Json::array();
  {
    auto held = context.push->snoozes.lock();
    if (!held) return std::unexpected(std::string(lock_failed));
    if ((*held)->saved == (*held)->changes) return {};
    changes = (*held)->changes;
    for (const SnoozeEntry& entry : (*held)->entries) {
      value.push_back(serialize_snoozed_windows_push_event(entry.snoozed));
    }
  }
  QV_TRY(save_json(context, std::move(value)));
  // Marks only what was copied: if change 6 arrives while 5 is being written, saved becomes 5 and
  // the next save still finds work.
  context.push->snoozes.change([changes](SnoozeList& list) { list.saved = std::max(list.saved, changes); });
  return {};
}

// After a change: the write behind it, or at once without a writer.
std::expected<void, std::string> save_changed(PushContext& context) {
  if (!context.file_writer) return save_newest(context);
  // The write holds the context weakly and does nothing once that is gone. Success here means
  // queued, not written.
  queue_write(*context.file_writer, snooze_write_slot, [weak = context.self] {
    const auto alive = weak.lock();
    if (!alive) return;
    if (auto saved = save_newest(*alive); !saved) err_line(std::string(push_line_prefix) + saved.error());
  });
  return {};
}

}  // namespace

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::vector<SnoozedWindowsPushEvent> load_snoozed_push_events(PushContext& context) {
  auto held = context.push->snoozes.lock();
  if (!held) return {};
  ensure_loaded(context, **held);
  std::vector<SnoozedWindowsPushEvent> list;
  list.reserve((*held)->entries.size());
  for (const SnoozeEntry& entry : (*held)->entries) list.push_back(entry.snoozed);
  return list;
}

std::expected<void, std::string> snooze_push_event(PushContext& context, const WindowsPushEvent& event) {
  SnoozedWindowsPushEvent snoozed{saturating_add(unix_seconds_now(context.clock), snooze_delay_seconds),
                                  kept_push_event_copy(event)};
  const std::size_t size = entry_stored_bytes(snoozed);  // outside the lock: the cost of one entry
  {
    auto held = context.push->snoozes.lock();
    if (!held) return std::unexpected(std::string(lock_failed));
    SnoozeList& list = **held;
    ensure_loaded(context, list);
    std::size_t entry_bytes = list.entry_bytes;
    std::size_t entries = list.entries.size();
    // The size is worked out as if the older entry were gone, but nothing is removed until it
    // fits. Replacing 300 bytes by 400 in a list of three entries totalling 900 checks 4 + 1000 +
    // 4 = 1008.
    const auto older = list.by_id.find(event.id);
    if (older != list.by_id.end()) {
      entry_bytes -= older->second->stored_bytes;
      --entries;
    }
    if (list_stored_bytes(entries + 1, entry_bytes + size) > snoozed_list_byte_limit) {
      return std::unexpected("Die Benachrichtigung " + std::to_string(event.id) +
                             " wurde nicht zurückgestellt: Die Liste der zurückgestellten Benachrichtigungen ist voll.");
    }
    if (older != list.by_id.end()) remove_entry(list, older->second);
    add_entry(list, std::move(snoozed), size);
    ++list.changes;
  }
  // save_newest takes the same lock, so this call has to come after the scope above.
  return save_changed(context);
}

std::vector<DueSnooze> take_due_snoozes(PushContext& context) {
  std::vector<DueSnooze> due;
  auto held = context.push->snoozes.lock();
  if (!held) {
    err_line(std::string(push_line_prefix) + "Snooze-Sperre konnte nicht gesetzt werden.");
    return due;
  }
  ensure_loaded(context, **held);
  const std::uint64_t now = unix_seconds_now(context.clock);
  for (SnoozeEntry& entry : (*held)->entries) {
    // An entry due at 1000 is taken when the clock reads 1000. The mark keeps the next cycle from
    // taking it twice; it is not saved, so after a restart an unanswered entry is due again.
    if (entry.showing || entry.snoozed.show_at_unix > now) continue;
    entry.showing = true;
    due.push_back({entry.serial, entry.snoozed.event});
  }
  return due;
}

void settle_due_snooze(PushContext& context, std::uint64_t serial, std::uint64_t event_id, DueSnoozeOutcome outcome) {
  bool changed = false;
  {
    auto held = context.push->snoozes.lock();
    if (!held) return err_line(std::string(push_line_prefix) + "Snooze-Sperre konnte nicht gesetzt werden.");
    SnoozeList& list = **held;
    const auto found = list.by_id.find(event_id);
    // A new snooze of the same event got a new serial, so an answer to the old toast leaves it
    // alone.
    if (found == list.by_id.end() || found->second->serial != serial) return;
    // Only the mark is undone; the stored data is unchanged, so no change is counted and nothing
    // is written.
    if (outcome == DueSnoozeOutcome::not_sent) {
      found->second->showing = false;
      return;
    }
    if (outcome == DueSnoozeOutcome::shown) {
      remove_entry(list, found->second);
    } else {
      found->second->showing = false;
      found->second->snoozed.show_at_unix = saturating_add(unix_seconds_now(context.clock), snooze_retry_seconds);
      // The due time's digits may change the entry's size as written.
      const std::size_t size = entry_stored_bytes(found->second->snoozed);
      list.entry_bytes = list.entry_bytes - found->second->stored_bytes + size;
      found->second->stored_bytes = size;
    }
    ++list.changes;
    changed = true;
  }
  if (changed) {
    if (auto saved = save_changed(context); !saved) err_line(std::string(push_line_prefix) + saved.error());
  }
}

}  // namespace qv
