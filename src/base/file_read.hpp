// Reading a whole small file of our own (settings, window state, desktop entries) without trusting
// what lies at its path: the open never blocks (a FIFO, a device), only a regular file is read, and
// only up to a size limit.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace qv {

inline constexpr std::size_t file_read_limit = 4 * 1024 * 1024;

enum class FileReadFailureKind {
  not_found,    // nothing at the path (ENOENT)
  not_regular,  // a directory, FIFO, socket or device, also behind a symbolic link
  too_large,    // more than the limit
  io,           // any other failure to open or read
};

struct FileReadFailure {
  FileReadFailureKind kind;
  int error = 0;        // errno of an open or read failure, else 0
  std::string message;  // German
};

// The file's bytes. A symbolic link is followed; what it names must be a regular file too.
std::expected<std::string, FileReadFailure> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t limit = file_read_limit);

}  // namespace qv
