/*
 * Writes bytes out completely and swaps a file's content by way of a temporary beside it.
 * replace_file runs in a fixed order: create, set the mode, write_whole, sync, close, rename. The
 * first failing step decides the error and keeps the rename from happening.
 */
#include "base/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace qv {

std::expected<void, int> write_whole(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so EIO stands in; looping on would risk never ending.
    if (n <= 0) return std::unexpected(n < 0 ? errno : EIO);
    written += std::size_t(n);
  }
  return {};
}

std::filesystem::path replacement_file(const std::filesystem::path& file) {
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  return temporary;
}

std::expected<void, Error> replace_file(const std::filesystem::path& file, std::string_view bytes,
                                        const ReplaceFileOptions& options) {
  const std::filesystem::path temporary = replacement_file(file);
  const auto failed = [](const std::filesystem::path& named, std::string_view what, int error) {
    return fail(ErrorKind::io, "Die Datei " + named.string() + " " + std::string(what) + ": " + errno_text(error));
  };
  ::unlink(temporary.c_str());
  // O_EXCL makes the open fail if something has appeared at the name since the unlink, instead of
  // writing into it.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
  if (fd < 0) return failed(temporary, "kann nicht angelegt werden", errno);
  int error = 0;
  // The umask trims the mode given to open: 0666 under umask 022 creates 0644. fchmod sets the
  // mode exactly.
  if (::fchmod(fd, options.mode) != 0) {
    error = errno;
  } else if (const auto written = write_whole(fd, bytes); !written) {
    error = written.error();
  } else if (options.sync(fd) != 0) {
    error = errno;
  }
  // The descriptor is closed after a failure too, but a close error must not hide the earlier one.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) {
    // Kept before unlink can overwrite errno.
    const int renamed = errno;
    ::unlink(temporary.c_str());
    return failed(file, "kann nicht ersetzt werden", renamed);
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    return failed(temporary, "kann nicht geschrieben werden", error);
  }
  // The new content is in place whether or not the folder's flush works: only how long the rename
  // lasts after a power cut depends on it, so a failed one is no failed replace.
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  if (const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); directory >= 0) {
    (void)::fsync(directory);
    ::close(directory);
  }
  return {};
}

}  // namespace qv
