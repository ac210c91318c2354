// The file in which window sizes, positions and maximised states survive a restart.
#pragma once

#include <unistd.h>

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace qv::platform {

struct SavedWindow {
  double width = 0, height = 0;  // inner size, logical pixels
  std::optional<double> x, y;    // logical position
  bool maximized = false;
};

using SavedWindows = std::map<std::string, SavedWindow, std::less<>>;

// The windows in the file; a missing or unreadable file (also one that is no regular file or is
// larger than a few MiB), or an entry with unusable values, counts as nothing saved.
SavedWindows read_saved_windows(const std::filesystem::path& file);

struct SavedWindowsWriteOptions {
  // Flushes the temporary file to the disk; tests put a failing one here.
  int (*sync)(int fd) = ::fsync;
};

// Replaces the file with replace_file (mode 0600).
[[nodiscard]] std::expected<void, std::string> write_saved_windows(const std::filesystem::path& file, const SavedWindows& windows,
                                                     const SavedWindowsWriteOptions& options = {});

}  // namespace qv::platform
