/*
 * Words the tray's status lines and stores them with the daily task's target path. Each line goes
 * through set_line, which stores the text and then shows it, and does nothing while no menu items
 * are registered. The target path is kept apart from the items, so it is updated even then.
 */
#include "push/tray_status.hpp"

#include "base/text.hpp"
#include "push/states.hpp"

namespace qv {
namespace {

constexpr std::string_view dot = " \u00b7 ";

// Zero leaves the bare label, and one uses the complete singular text. Otherwise `many` follows
// the number and brings its own leading space: 1200 gives "Aufgaben · 999+ offen".
std::string counted(std::string_view label, std::uint32_t count, std::string_view one, std::string_view many) {
  if (count == 0) return std::string(label);
  return std::string(label) + std::string(dot) + (count == 1 ? std::string(one) : format_tray_count(count) + std::string(many));
}

// Sets one line when the menu items exist.
void set_line(PushContext& context, std::string TrayStatusLines::*line, std::string_view id, std::string text) {
  // The shared pointer keeps the items alive through the change, even if the context's own
  // reference is replaced meanwhile.
  const std::shared_ptr<TrayStatusMenuItems> items = context.tray_items.snapshot_or(nullptr);
  if (!items) return;
  items->lines.change([&](TrayStatusLines& lines) {
    lines.*line = std::move(text);
    if (items->show) items->show(id, lines.*line);
  });
}

}  // namespace

std::string format_tray_count(std::uint32_t count) { return count >= 1000 ? "999+" : std::to_string(count); }

std::string daily_task_line(std::string_view daily_state) {
  if (daily_state == "started") return "Tagesaufgabe" + std::string(dot) + "fortsetzen";
  if (daily_state == "done") return "Tagesaufgabe" + std::string(dot) + "heute erledigt";
  // An unknown or empty state also reads as open.
  return "Tagesaufgabe" + std::string(dot) + "offen";
}

std::string assignments_line(std::uint32_t open) { return counted("Aufgaben", open, "1 offen", " offen"); }
std::string mailbox_line(std::uint32_t unread) { return counted("Postfach", unread, "1 ungelesen", " ungelesen"); }
std::string arena_line(std::uint32_t invitations) {
  return counted("Arena", invitations, "1 Einladung", " Einladungen");
}

bool is_daily_target_path(std::string_view path) {
  // The emptiness test has to precede front(), which is undefined on an empty view. "//host/x" is
  // refused because a browser resolves it to another host, not to a path of the current one.
  return !path.empty() && path.size() <= 2048 && path.front() == '/' && !path.starts_with("//") &&
         path.find('\0') == std::string_view::npos;
}

void apply_tray_status(PushContext& context, const WindowsTrayStatus& status) {
  set_line(context, &TrayStatusLines::daily, tray_daily_id, daily_task_line(status.daily_state));
  set_line(context, &TrayStatusLines::assignments, tray_assignments_id, assignments_line(status.assignments_open));
  set_line(context, &TrayStatusLines::mailbox, tray_mailbox_id, mailbox_line(status.mailbox_unread));
  set_line(context, &TrayStatusLines::arena, tray_arena_id, arena_line(status.arena_invitations));
  const std::string_view path = trim_unicode_whitespace(status.daily_target_path);
  // The four lines are already rewritten here, so a bad path costs only the new target, not the
  // status.
  if (!is_daily_target_path(path)) return;
  context.tray_runtime->daily_target_path.change([&](std::string& target) { target = std::string(path); });
}

void reset_tray_status(PushContext& context) {
  const TrayStatusLines plain;
  set_line(context, &TrayStatusLines::daily, tray_daily_id, plain.daily);
  set_line(context, &TrayStatusLines::assignments, tray_assignments_id, plain.assignments);
  set_line(context, &TrayStatusLines::mailbox, tray_mailbox_id, plain.mailbox);
  set_line(context, &TrayStatusLines::arena, tray_arena_id, plain.arena);
  context.tray_runtime->daily_target_path.change(
      [](std::string& target) { target = std::string(default_daily_target_path); });
}

void set_tray_connection_line(PushContext& context, std::string line) {
  set_line(context, &TrayStatusLines::connection, tray_connection_id, std::move(line));
}

}  // namespace qv
