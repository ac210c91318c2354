// Reading a whole small file of our own (settings, window state, desktop entries) without trusting
// what lies at its path: the open never blocks (a FIFO, a device), only a regular file is read, and
// only up to a size limit.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qv {

inline constexpr std::size_t file_read_limit = 4 * 1024 * 1024;

// "größer als 4 MiB" for the limit: the words of the too_large failure, for a writer that keeps
// to the same limit.
std::string larger_than_text(std::size_t limit);

// The file's bytes. A symbolic link is followed; what it names must be a regular file too. Fails with
// not_found (nothing there, or a path component that is no folder), not_regular, too_large or io.
[[nodiscard]] std::expected<std::string, Error> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t limit = file_read_limit);

// Reads a regular file from its start in pieces, handing each to `take`, until the file ends, `take`
// answers false, or `limit` bytes were read: for files the kernel makes (/proc, /sys), whose size
// says nothing, and for a large file of which only a part is needed. The open never blocks. Fails as
// read_regular_file does, but never with too_large.
std::expected<void, Error> read_regular_file_start(const std::filesystem::path& path, std::size_t limit,
                                                   const std::function<bool(std::string_view piece)>& take);

}  // namespace qv
