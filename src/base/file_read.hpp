// Reading a whole small file of our own (settings, window state, desktop entries) without trusting
// what lies at its path: the open never blocks (a FIFO, a device), only a regular file is read, and
// only up to a size limit.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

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

}  // namespace qv
