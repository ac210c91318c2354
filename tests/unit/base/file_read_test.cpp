/*
 * Checks how the two readers treat plain files, links, FIFOs, devices, folders and missing paths,
 * and where their limits lie. describe() turns a result into a short text so that content and kind
 * of error can be compared in one table. Reads that could block or never end run in a child
 * process, so that such a fault does not hang the test process itself.
 */
#include "base/file_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/files.hpp"
#include "support/forked_child.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The prefix "bytes:" keeps a file's content apart from the error names: a file that contains "io"
// gives "bytes:io".
std::string describe(const std::expected<std::string, Error>& read) {
  if (read) return "bytes:" + *read;
  switch (read.error().kind) {
    case ErrorKind::not_found: return "not_found";
    case ErrorKind::not_regular: return "not_regular";
    case ErrorKind::too_large: return "too_large";
    case ErrorKind::io: return "io";
    default: return "other";
  }
}

TEST(ReadRegularFile, TakesOnlyRegularFilesUpToTheLimit) {
  test::TempDir dir;
  const fs::path plain = dir.path / "plain";
  test::write_file(plain, "12345678");
  const fs::path fifo = dir.path / "fifo";
  // Nobody opens this FIFO for writing, so a plain blocking open for reading would wait for ever.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(plain, dir.path / "to-plain");
  fs::create_symlink("/dev/zero", dir.path / "to-zero");
  fs::create_symlink(fifo, dir.path / "to-fifo");
  // The link itself exists but its target does not, so the expected answer is not_found, as for a
  // missing path.
  fs::create_symlink(dir.path / "missing", dir.path / "dangling");
  fs::create_directory(dir.path / "folder");

  struct Case {
    fs::path path;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {plain, 8, "bytes:12345678"},
      {plain, 7, "too_large"},
      {plain, file_read_limit, "bytes:12345678"},
      {dir.path / "to-plain", 8, "bytes:12345678"},
      {fifo, file_read_limit, "not_regular"},
      {dir.path / "to-fifo", file_read_limit, "not_regular"},
      {dir.path / "to-zero", file_read_limit, "not_regular"},
      {"/dev/null", file_read_limit, "not_regular"},
      {dir.path / "folder", file_read_limit, "not_regular"},
      {dir.path / "missing", file_read_limit, "not_found"},
      {dir.path / "dangling", file_read_limit, "not_found"},
      {plain / "below", file_read_limit, "not_found"},
  };
  // The limit is inclusive: 8 bytes pass at limit 8 and are refused at 7, not cut. Links are
  // followed and judged by their target. A path below a plain file counts as not_found, although
  // the system reports a different error for it than for a missing name.
  for (const Case& c : cases) {
    // In a child: the old kind of reader blocks on the FIFO and never ends on /dev/zero.
    const auto answer = test::run_in_child([&c] { return describe(read_regular_file(c.path, c.limit)); });
    EXPECT_EQ(answer, c.expected) << c.path << " limit " << c.limit;
  }
}

TEST(ReadRegularFile, TheDefaultLimitIsFourMebibytes) {
  test::TempDir dir;
  const fs::path file = dir.path / "big";
  // Exactly the limit, 4 * 1024 * 1024 bytes, still has to be read whole; the second write below
  // is one byte over.
  test::write_file(file, std::string(file_read_limit, 'x'));
  const auto whole = read_regular_file(file);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->size(), file_read_limit);

  test::write_file(file, std::string(file_read_limit + 1, 'x'));
  const auto larger = read_regular_file(file);
  ASSERT_FALSE(larger.has_value());
  EXPECT_EQ(larger.error().kind, ErrorKind::too_large);
  EXPECT_EQ(larger.error().message, "größer als 4 MiB");
}

// The start of a file: up to the limit, until the taker has enough; a file the kernel makes (size 0
// in its status) is read as well; the same refusals as a whole read, without blocking.
TEST(ReadRegularFileStart, ReadsUpToTheLimitOrUntilTheTakerHasEnough) {
  test::TempDir dir;
  const fs::path file = dir.path / "plain";
  // 100001 bytes with the only b at the very end, so a trailing b in the result shows that the
  // read came to the end of the file.
  test::write_file(file, std::string(100000, 'a') + "b");
  // Collects the pieces and reports their total size. With the default for wanted the taker never
  // has enough, so the limit or the end of the file stops the read.
  const auto start = [](const fs::path& path, std::size_t limit, std::size_t wanted = SIZE_MAX) {
    std::string bytes;
    const auto read = read_regular_file_start(path, limit, [&](std::string_view piece) {
      bytes.append(piece);
      // Returning false ends the reading, but the piece just handed over has already been kept.
      return bytes.size() < wanted;
    });
    if (!read) return describe(std::unexpected(read.error()));
    return "bytes:" + std::to_string(bytes.size()) + (bytes.ends_with('b') ? "b" : "");
  };
  // Unlike a whole read, a file longer than the limit is no error here; its first 10 bytes are
  // given.
  EXPECT_EQ(start(file, 10), "bytes:10");
  EXPECT_EQ(start(file, 200000), "bytes:100001b");
  // One byte would do, but the first piece comes whole with 65536 bytes, and the remaining 34465
  // are not asked for.
  EXPECT_EQ(start(file, 200000, 1), "bytes:65536");  // one piece, then no more
  // The length of this file varies, so the two checks merely demand a successful read with at
  // least one byte. A reader that trusted the reported size of 0 would give "bytes:0".
  EXPECT_EQ(start("/proc/self/status", 65536).substr(0, 6), "bytes:");
  EXPECT_NE(start("/proc/self/status", 65536), "bytes:0");
  const fs::path fifo = dir.path / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(test::run_in_child([&] { return start(fifo, 10); }), "not_regular");
  EXPECT_EQ(start(dir.path / "missing", 10), "not_found");
}

}  // namespace
}  // namespace qv
