// Writing files: every byte to a descriptor, and a whole file replaced in one step.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace qv {

// Writes all of `bytes` to `fd`: the rest after a partial write, again after an interruption; a
// write that takes nothing fails. The error number on failure.
[[nodiscard]] std::expected<void, int> write_whole(int fd, std::string_view bytes);

struct ReplaceFileOptions {
  mode_t mode = 0600;  // of the new file
  // Flushes the temporary file to the disk; tests put a failing one here.
  int (*sync)(int fd) = ::fsync;
};

// The temporary that replace_file writes beside `file`: its name with ".tmp" appended.
std::filesystem::path replacement_file(const std::filesystem::path& file);

// Replaces `file` with `bytes` so that it holds the old or the new content whole, however the
// process ends: the bytes go to the temporary beside it (whatever lies at that name, a leftover of
// an interrupted replace or a link, is removed first and never followed), are flushed to the disk,
// and the temporary is renamed over the file; then the folder is flushed so that the rename lasts.
// On failure the temporary is removed and the file is as it was; the error (io) names the step and
// the system's reason. The folder must exist; replaces of one file must not overlap.
[[nodiscard]] std::expected<void, Error> replace_file(const std::filesystem::path& file, std::string_view bytes,
                                                      const ReplaceFileOptions& options = {});

}  // namespace qv
