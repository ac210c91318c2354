// The diagnostics files in the log folder: which they are, what the page is told about them, and
// their deletion.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace qv {

struct DiagnosticsContext;

// A name ending in ".log" that begins with "QuenToriva-crash" or "QuenToriva-performance".
bool is_diagnostics_file_name(std::string_view name);
bool is_crash_file_name(std::string_view name);
// Lines holding anything but white space; "\r\n" ends count as "\n".
std::uint64_t count_report_lines(std::string_view text);

struct DiagnosticsStatus {
  std::string log_directory;
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t crash_report_count = 0;
  std::optional<std::uint64_t> last_crash_at_unix_ms;
  bool previous_session_unexpected = false;
};
// Compact, keys in the order of the record.
std::string diagnostics_status_json(const DiagnosticsStatus& status);

// None when the folder is not known or cannot be listed.
std::optional<DiagnosticsStatus> read_diagnostics_status(const DiagnosticsContext& context);

// Deletes every diagnostics file under the crash and performance log locks; the count, or the
// message of the first failure (files deleted before stay deleted).
[[nodiscard]] std::expected<std::uint64_t, std::string> delete_diagnostics_files(const DiagnosticsContext& context);

}  // namespace qv
