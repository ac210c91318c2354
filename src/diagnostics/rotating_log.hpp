// One appender for the crash and performance logs: whole lines, rotated over two older copies once
// the current file would grow beyond 2 MiB.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::uint64_t log_rotation_limit = 2'097'152;

// The messages of the failing steps; each is followed by the system's error text.
struct RotatingLogMessages {
  std::string_view remove_oldest;
  std::string_view rotate_previous;
  std::string_view archive_current;
  std::string_view open;
  std::string_view write;
};

// A log of `<stem>.log` with `<stem>.1.log` and `<stem>.2.log`; appends and rotations of one log
// never interleave within the process.
struct RotatingLog {
  std::string stem;  // "QuenToriva-crash"
  RotatingLogMessages messages;
  std::timed_mutex mutex;
};

std::filesystem::path current_log_file(const std::filesystem::path& folder, std::string_view stem);

// Cuts the current file of the log in `folder` back to its last whole line when a killed append
// left a record cut off; a missing file is fine. Every append does this first.
[[nodiscard]] std::expected<void, std::string> repair_log_tail(RotatingLog& log, const std::filesystem::path& folder);
[[nodiscard]] std::expected<void, std::string> repair_log_tail_locked(const RotatingLog& log, const std::filesystem::path& folder);

// Appends `line` (ending in "\n") to the log in `folder`, rotating first when the current size plus
// the line exceeds log_rotation_limit. A failed step drops the line and gives its message.
[[nodiscard]] std::expected<void, std::string> append_log_line(RotatingLog& log, const std::filesystem::path& folder,
                                                 std::string_view line);

// The same without taking the log's lock; the caller holds it.
[[nodiscard]] std::expected<void, std::string> append_log_line_locked(const RotatingLog& log, const std::filesystem::path& folder,
                                                        std::string_view line);

}  // namespace qv
