// Every file the shell writes, killed mid-write: a child process writes the file version after
// version and is killed with SIGKILL at a random moment, many times over. After each kill the file
// holds one whole version, never an older one than before, byte for byte as the writer makes it (an
// appended log: the records up to one, each whole); no file is left beside it but the one temporary
// name and a log's rotated copies; and the next start reads it in order.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "process/crash_safety/files.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace qv::test::crash_safety {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kills_per_file = 30;

// Every regular file under `folder`, relative to it.
std::set<fs::path> files_under(const fs::path& folder) {
  std::set<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) found.insert(fs::relative(entry.path(), folder));
  }
  return found;
}

// An appended log's file holding its newest records: the current one, or right after a rotation
// (the current one missing or still empty) the first rotated copy.
fs::path newest_records(const fs::path& folder, const WrittenFile& kind) {
  const fs::path current = fs::relative(kind.file(folder), folder);
  std::error_code error;
  if (fs::file_size(folder / current, error) > 0 && !error) return current;
  return kind.kept_beside.empty() ? current : fs::path(kind.kept_beside.front());
}

// The bytes of version `n` as the writer makes them in a folder of their own.
std::optional<std::string> bytes_of(const WrittenFile& kind, std::uint64_t n) {
  TempDir fresh;
  if (!kind.write(fresh.path, n)) return std::nullopt;
  return read_file(kind.file(fresh.path));
}

void run_writer_once(const WrittenFile& kind, const fs::path& folder, std::uint64_t n) {
  ProcessOptions options;
  options.timeout = 60s;
  const auto result = run_process(
      {QV_CRASH_SAFETY_WRITER, std::string(kind.name), folder.string(), std::to_string(n), "--once"}, options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
}

class CrashSafety : public ::testing::TestWithParam<WrittenFile> {};

TEST_P(CrashSafety, AKilledWriterLeavesAWholeVersionAndAnOrderlyStart) {
  const WrittenFile& kind = GetParam();
  TempDir folder, output;
  run_writer_once(kind, folder.path, 0);
  const fs::path file = fs::relative(kind.file(folder.path), folder.path);
  fs::path temporary = file;
  temporary += ".tmp";
  std::set<fs::path> allowed{file, temporary};
  for (const std::string_view name : kind.kept_beside) allowed.insert(fs::path(name));

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 30000);

  std::uint64_t last = 0;
  int torn_writes_cut = 0;  // kills that came inside a save
  for (int round = 0; round < kills_per_file; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    BackgroundProcess writer({QV_CRASH_SAFETY_WRITER, std::string(kind.name), folder.path.string(),
                              std::to_string(last + 1)},
                             {}, output.path);
    ASSERT_TRUE(writer.wait_for_output("writing", 30s));
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(writer.pid, SIGKILL), 0);
    const std::optional<int> status = writer.wait_exit();
    ASSERT_TRUE(status.has_value()) << "the killed writer did not end";

    const auto left = files_under(folder.path);
    for (const fs::path& name : left) EXPECT_TRUE(allowed.contains(name)) << name;
    ASSERT_TRUE(left.contains(file) || (kind.appends && !kind.kept_beside.empty() &&
                                        left.contains(fs::path(kind.kept_beside.front()))))
        << "the file is gone";
    // Inside a save: the temporary file is left, or the log ends in a record the kill cut off.
    const auto before = read_file(folder.path / file);
    torn_writes_cut += left.contains(temporary) || (kind.appends && before && !before->empty() && !before->ends_with('\n'))
                           ? 1
                           : 0;

    const auto version = kind.read(folder.path);
    ASSERT_TRUE(version.has_value()) << version.error();
    EXPECT_GE(*version, last) << "an older version came back";
    const fs::path newest = kind.appends ? newest_records(folder.path, kind) : file;
    const auto bytes = read_file(folder.path / newest);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_FALSE(bytes->empty());
    const auto expected = bytes_of(kind, *version);
    ASSERT_TRUE(expected.has_value());
    if (kind.appends) {
      EXPECT_TRUE(bytes->ends_with(*expected)) << "the log does not end in exactly record " << *version;
    } else {
      EXPECT_EQ(*bytes, *expected) << "not exactly version " << *version;
    }
    last = *version;
  }
  // A leftover temporary file does not stand in the way of the next save.
  run_writer_once(kind, folder.path, last + 1);
  const auto left = files_under(folder.path);
  EXPECT_TRUE(left.contains(file));
  for (const fs::path& name : left) EXPECT_TRUE(allowed.contains(name) && name != temporary) << name;
  EXPECT_EQ(kind.read(folder.path), last + 1);
  RecordProperty("kills_inside_a_save", torn_writes_cut);
}

INSTANTIATE_TEST_SUITE_P(Files, CrashSafety, ::testing::ValuesIn(written_files().begin(), written_files().end()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::test::crash_safety
