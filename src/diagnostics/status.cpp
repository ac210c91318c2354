/*
 * Picks out the crash and performance logs in the log folder by name, sums them up for the page
 * and deletes them on request. Both the summary and the deletion walk the folder afresh and use
 * the same name test, so they agree on which files count. The summary tolerates files it cannot
 * read and takes no log locks, while the deletion holds both and stops at the first failure. The
 * flag about the previous session comes from the context, not from the folder.
 */
#include "diagnostics/status.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <limits>
#include <mutex>

#include "base/file_read.hpp"
#include "base/text.hpp"
#include "diagnostics/context.hpp"
#include "diagnostics/crash_log.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Compares with the room left, because a + b itself could wrap: with a two below the maximum, b =
// 2 still fits and b = 3 gives the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Repaired for matching and display only; opening or deleting needs the entry's own path, whose
// bytes may differ.
std::string entry_name(const fs::directory_entry& entry) { return repair_utf8(entry.path().filename().string()); }

// The file clock may count from another epoch, hence the conversion. Times at or before the Unix
// epoch give none.
std::optional<std::uint64_t> unix_millis_of(fs::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
  if (ms <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

}  // namespace

bool is_diagnostics_file_name(std::string_view name) {
  return name.ends_with(".log") && (name.starts_with(crash_log_stem) || name.starts_with(performance_log_stem));
}

bool is_crash_file_name(std::string_view name) { return is_diagnostics_file_name(name) && name.starts_with(crash_log_stem); }

// "a\r\n\n b" splits into "a\r", "" and " b" and gives 2. A last line without a line feed counts
// too.
std::uint64_t count_report_lines(std::string_view text) {
  std::uint64_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    for (std::size_t i = start; i < end; ++i) {
      if (!is_white(text[i])) {
        ++count;
        break;
      }
    }
    // After an unterminated last line this is one past the size, which ends the loop.
    start = end + 1;
  }
  return count;
}

std::string diagnostics_status_json(const DiagnosticsStatus& status) {
  nlohmann::ordered_json record;
  record["logDirectory"] = status.log_directory;
  record["fileCount"] = status.file_count;
  record["totalBytes"] = status.total_bytes;
  record["crashReportCount"] = status.crash_report_count;
  record["lastCrashAtUnixMs"] =
      status.last_crash_at_unix_ms ? nlohmann::ordered_json(*status.last_crash_at_unix_ms) : nlohmann::ordered_json(nullptr);
  record["previousSessionUnexpected"] = status.previous_session_unexpected;
  return record.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<DiagnosticsStatus> read_diagnostics_status(const DiagnosticsContext& context) {
  const fs::path* folder = context.log_directory();
  if (folder == nullptr) return std::nullopt;
  std::error_code error;
  fs::directory_iterator it(*folder, error);
  if (error) return std::nullopt;
  DiagnosticsStatus status;
  status.log_directory = repair_utf8(folder->string());
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    // A listing that fails partway still yields a status, with the counts reached so far.
    if (error) break;
    const std::string name = entry_name(*it);
    if (!is_diagnostics_file_name(name)) continue;
    std::error_code entry_error;
    const auto size = it->file_size(entry_error);
    // Counted before the size is checked, so a file whose size cannot be read adds to the count
    // but not to the bytes.
    ++status.file_count;
    if (!entry_error) status.total_bytes = saturating_add(status.total_bytes, size);
    if (!is_crash_file_name(name)) continue;
    // A crash log that is unreadable or not UTF-8 adds no reports, yet its modification time below
    // still counts.
    if (const auto text = read_regular_file(it->path()); text && is_valid_utf8(*text)) {
      status.crash_report_count = saturating_add(status.crash_report_count, count_report_lines(*text));
    }
    const auto modified = it->last_write_time(entry_error);
    if (entry_error) continue;
    if (const auto ms = unix_millis_of(modified)) {
      // The latest time wins whatever the listing order: 700 after 1000 leaves 1000. The 0 stands
      // in for no time yet and loses to any real one, as those are positive.
      status.last_crash_at_unix_ms = std::max(status.last_crash_at_unix_ms.value_or(0), *ms);
    }
  }
  status.previous_session_unexpected = context.previous_session_unexpected.load();
  return status;
}

std::expected<std::uint64_t, std::string> delete_diagnostics_files(const DiagnosticsContext& context) {
  const fs::path* folder = context.log_directory();
  if (folder == nullptr) return std::unexpected(std::string(diagnostics_not_initialised));
  // No append may write into a file unlinked under it.
  std::lock_guard crash_held(crash_log().mutex);
  // Taken after the crash log's lock; code that needs both must keep this order or risk a
  // deadlock.
  std::lock_guard performance_held(performance_log().mutex);
  std::error_code error;
  fs::directory_iterator it(*folder, error);
  if (error) return std::unexpected("Das QuenToriva-Diagnoseverzeichnis konnte nicht gelesen werden: " + error.message());
  // Collected first and deleted afterwards, so the folder does not change under its own listing.
  std::vector<fs::path> doomed;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    if (is_diagnostics_file_name(entry_name(*it))) doomed.push_back(it->path());
  }
  std::uint64_t count = 0;
  for (const auto& file : doomed) {
    // unlink, not remove: a folder of such a name is no file and is refused.
    if (::unlink(file.c_str()) != 0) {
      return std::unexpected("Die Diagnosedatei " + repair_utf8(file.filename().string()) +
                             " konnte nicht gelöscht werden: " + std::system_category().message(errno));
    }
    ++count;
  }
  return count;
}

}  // namespace qv
