// The tray's status lines and the daily task's target. The lines are kept as texts here; the tray
// menu shows them once it exists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "push/records.hpp"
#include "push/states.hpp"

namespace qv {

// The menu ids of the five status entries.
inline constexpr std::string_view tray_connection_id = "connection_status";
inline constexpr std::string_view tray_daily_id = "open_daily";
inline constexpr std::string_view tray_assignments_id = "open_assignments";
inline constexpr std::string_view tray_mailbox_id = "open_mailbox";
inline constexpr std::string_view tray_arena_id = "open_arena";

// "999+" from 1000 on, else the decimal digits.
std::string format_tray_count(std::uint32_t count);

// The four service lines for a status: daily task, assignments, mailbox, arena.
std::string daily_task_line(std::string_view daily_state);
std::string assignments_line(std::uint32_t open);
std::string mailbox_line(std::uint32_t unread);
std::string arena_line(std::uint32_t invitations);

// An internal path: 1 to 2048 bytes, starting with "/" but not "//", without NUL.
bool is_daily_target_path(std::string_view path);

// Rewrites the four service lines (when the menu items are registered) and takes over a usable
// daily target path (trimmed); an unusable one leaves the previous path.
void apply_tray_status(PushContext& context, const WindowsTrayStatus& status);
// Plain labels and the default daily target path; the connection line stays.
void reset_tray_status(PushContext& context);
// Rewrites the connection line and shows it in the menu (when the menu items are registered).
void set_tray_connection_line(PushContext& context, std::string line);

}  // namespace qv
