/*
 * Reads regular files with plain system calls, either whole into a string or piece by piece into a
 * callback. Both readers open without blocking, then let unless_regular check the descriptor
 * itself, so that the file checked is the file read even if the path changes meanwhile. Descriptor
 * closes it on every way out.
 */
#include "base/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

namespace qv {
namespace {

Error failure_of(int error) {
  // ENOTDIR means that a parent in the path is no folder, so the file cannot exist either.
  const bool absent = error == ENOENT || error == ENOTDIR;
  return {absent ? ErrorKind::not_found : ErrorKind::io, std::generic_category().message(error)};
}

Error too_large(std::size_t limit) { return {ErrorKind::too_large, larger_than_text(limit)}; }

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// O_NONBLOCK: opening a FIFO without a writer (or a device that waits) returns at once.
int open_without_blocking(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// Why an opened descriptor (-1: the open failed, errno says why) is not read, or none for a regular file.
std::optional<Error> unless_regular(int fd, struct stat& info) {
  // A failed open skips fstat, so errno still holds the reason of the open.
  if (fd < 0 || ::fstat(fd, &info) != 0) return failure_of(errno);
  if (!S_ISREG(info.st_mode)) return Error{ErrorKind::not_regular, "keine gewöhnliche Datei"};
  return std::nullopt;
}

}  // namespace

std::string larger_than_text(std::size_t limit) {
  constexpr std::size_t mebibyte = 1024 * 1024;
  // 4194304 becomes "4 MiB", 1000 stays "1000 Byte".
  std::string size = limit % mebibyte == 0 ? std::to_string(limit / mebibyte) + " MiB" : std::to_string(limit) + " Byte";
  return "größer als " + size;
}

std::expected<std::string, Error> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  const Descriptor file{open_without_blocking(path)};
  struct stat info {};
  if (auto refused = unless_regular(file.fd, info)) return std::unexpected(std::move(*refused));
  // The sign is checked first, because a negative size would become a huge number in the cast.
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > limit) {
    return std::unexpected(too_large(limit));
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16384];
  // One byte beyond the limit tells a file that grew while it was read.
  while (bytes.size() <= limit) {
    // With a limit of 10 and 10 bytes held, this asks for 1 more: end of file returns the 10
    // bytes, another byte ends the loop as too_large.
    const std::size_t wanted = std::min(sizeof buffer, limit + 1 - bytes.size());
    const ssize_t got = ::read(file.fd, buffer, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure_of(errno));
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return std::unexpected(too_large(limit));
}

std::expected<void, Error> read_regular_file_start(const std::filesystem::path& path, std::size_t limit,
                                                   const std::function<bool(std::string_view piece)>& take) {
  const Descriptor file{open_without_blocking(path)};
  struct stat info {};
  if (auto refused = unless_regular(file.fd, info)) return std::unexpected(std::move(*refused));
  char buffer[65536];
  // A limit of 0 still opens and checks the file but hands out nothing.
  for (std::size_t read_so_far = 0; read_so_far < limit;) {
    const ssize_t got = ::read(file.fd, buffer, std::min(sizeof buffer, limit - read_so_far));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure_of(errno));
    }
    if (got == 0) break;
    read_so_far += static_cast<std::size_t>(got);
    // The piece points into the buffer that the next read overwrites, so `take` must copy what it
    // wants to keep.
    if (!take(std::string_view(buffer, static_cast<std::size_t>(got)))) break;
  }
  return {};
}

}  // namespace qv
