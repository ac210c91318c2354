/*
 * Appends whole lines to a log and keeps two older copies beside it. Each append first cuts off a
 * record left unfinished, then compares the size with the limit, rotates if needed, and writes.
 * The functions ending in `_locked` take no lock and rely on the caller holding the log's mutex,
 * while the others take it and delegate to them.
 */
#include "diagnostics/rotating_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/file_write.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string with_error(std::string_view message, const std::string& error) { return std::string(message) + error; }

// An unreadable size counts as 0. A missing file therefore starts empty and causes rotation only
// if the line alone exceeds the limit.
std::uint64_t size_or_zero(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : static_cast<std::uint64_t>(size);
}

// Removes or renames `from` when it exists; a missing file is no failure.
std::expected<void, std::string> step(const fs::path& from, const fs::path* to) {
  std::error_code error;
  // The status of the link itself is asked for, so a dangling symbolic link still counts as
  // existing and is moved or removed like a file.
  if (!fs::exists(fs::symlink_status(from, error))) return {};
  if (to == nullptr) {
    fs::remove(from, error);
  } else {
    fs::rename(from, *to, error);
  }
  if (error) return std::unexpected(error.message());
  return {};
}

// A kill inside an append can leave the file ending in a cut-off record (the kernel stops a
// multi-page write at a fatal signal): the file is cut back to its last whole line.
std::expected<void, int> drop_cut_off_record(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(errno);
  const off_t end = status.st_size;
  char last = '\n';
  if (end == 0) return {};
  if (::pread(fd, &last, 1, end - 1) != 1) return std::unexpected(EIO);
  if (last == '\n') return {};
  // Stays 0 when no newline is found, which empties a file holding only one cut-off record.
  off_t keep = 0;
  char buffer[4096];
  // Searches backwards in blocks of up to 4096 bytes. With end = 10000 the first block starts at
  // 5904; a last newline at offset 6000 gives keep = 5904 + 96 + 1 = 6001, so the newline itself
  // stays.
  for (off_t at = end; at > 0;) {
    const off_t from = std::max<off_t>(0, at - off_t(sizeof buffer));
    const ssize_t got = ::pread(fd, buffer, std::size_t(at - from), from);
    // A short read is a failure too, because a newline could lie in the part not read and the cut
    // would then remove whole records.
    if (got != at - from) return std::unexpected(got < 0 ? errno : EIO);
    if (const void* newline = ::memrchr(buffer, '\n', std::size_t(got))) {
      keep = from + (static_cast<const char*>(newline) - buffer) + 1;
      break;
    }
    at = from;
  }
  if (::ftruncate(fd, keep) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace

std::expected<void, std::string> repair_log_tail_locked(const RotatingLog& log, const fs::path& folder) {
  // Opened for reading and writing, since the tail is both inspected and truncated. Without
  // O_CREAT a missing log is not created and shows up as ENOENT, which is success.
  const int fd = ::open(current_log_file(folder, log.stem).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(with_error(log.messages.open, std::system_category().message(errno)));
  }
  const auto dropped = drop_cut_off_record(fd);
  ::close(fd);
  if (!dropped) return std::unexpected(with_error(log.messages.write, std::system_category().message(dropped.error())));
  return {};
}

std::expected<void, std::string> repair_log_tail(RotatingLog& log, const fs::path& folder) {
  std::lock_guard held(log.mutex);
  return repair_log_tail_locked(log, folder);
}

fs::path current_log_file(const fs::path& folder, std::string_view stem) { return folder / (std::string(stem) + ".log"); }

std::expected<void, std::string> append_log_line_locked(const RotatingLog& log, const fs::path& folder,
                                                        std::string_view line) {
  const fs::path current = current_log_file(folder, log.stem);
  const fs::path previous = folder / (log.stem + ".1.log");
  const fs::path oldest = folder / (log.stem + ".2.log");

  // Before the size counts and before the file could be rotated away with it.
  if (auto repaired = repair_log_tail_locked(log, folder); !repaired) return repaired;
  const std::uint64_t size = size_or_zero(current);
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - size;
  // The sum saturates instead of wrapping round. A file of 2,097,100 bytes takes a line of 52
  // bytes without rotating, as the total equals the limit; 53 bytes rotate.
  const std::uint64_t total = line.size() > room ? std::numeric_limits<std::uint64_t>::max() : size + line.size();
  if (total > log_rotation_limit) {
    // Oldest first, so each name is free before the next file moves to it. Stopping at a failed
    // step keeps a later rename from replacing a copy that has not moved on.
    if (auto done = step(oldest, nullptr); !done) return std::unexpected(with_error(log.messages.remove_oldest, done.error()));
    if (auto done = step(previous, &oldest); !done) return std::unexpected(with_error(log.messages.rotate_previous, done.error()));
    if (auto done = step(current, &previous); !done) return std::unexpected(with_error(log.messages.archive_current, done.error()));
  }

  // After a rotation the current name is free, and O_CREAT makes the new file, with access for its
  // owner only.
  const int fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(with_error(log.messages.open, std::system_category().message(errno)));
  const auto written = write_whole(fd, line);
  ::close(fd);
  if (!written) return std::unexpected(with_error(log.messages.write, std::system_category().message(written.error())));
  return {};
}

std::expected<void, std::string> append_log_line(RotatingLog& log, const fs::path& folder, std::string_view line) {
  // Held across repair, size check, rotation and write, so two threads cannot both act on the same
  // old size.
  std::lock_guard held(log.mutex);
  return append_log_line_locked(log, folder, line);
}

}  // namespace qv
