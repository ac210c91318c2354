// The window-state file on its own: what its reader takes and what its writer leaves behind.
#include "platform/window_state_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/forked_child.hpp"

namespace fs = std::filesystem;
namespace platform = qv::platform;

namespace {

// The position is left out, so the reader must accept an entry without x and y.
constexpr const char* one_window = R"({"main":{"width":800,"height":600,"maximized":true}})";

// Listing the folder opens a descriptor of its own, which is counted as well. That is the same in
// each call, so the numbers are good for comparing but not as an exact count.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A directory is listed in no particular order, so the names are sorted to be compared with a
// fixed list. Hidden files are included, which the state file's leading dot requires.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Anything but a small regular file reads as nothing saved, at once. Each case runs in a child: a
// reader that blocks or never ends fails it.
TEST(WindowStateFile, OnlyARegularFileOfAtMostFourMebibytesIsRead) {
  qv::test::TempDir dir;
  const fs::path file = dir.path / ".window-state.json";
  const fs::path fifo = dir.path / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path elsewhere = dir.path / "elsewhere.json";
  qv::test::write_file(elsewhere, one_window);
  // A valid record that is too large: the main window's entry, then a long string member.
  const std::string padded = std::string(one_window).insert(1, R"("pad":")" + std::string(4 * 1024 * 1024, 'x') + "\",");
  struct Case {
    const char* what;
    std::function<void()> make;
    std::size_t windows;
  };
  // Links are judged by what they lead to: one to a small file is read, one to a FIFO or a device
  // is not. Opening a FIFO that has no writer would normally block, and /dev/zero has no end, so
  // both must be turned away before any reading.
  const Case cases[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, 0},
      {"link to a FIFO", [&] { fs::create_symlink(fifo, file); }, 0},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, 0},
      {"folder", [&] { fs::create_directory(file); }, 0},
      {"larger than 4 MiB", [&] { qv::test::write_file(file, padded); }, 0},
      {"small file", [&] { qv::test::write_file(file, one_window); }, 1},
      {"link to a small file", [&] { fs::create_symlink(elsewhere, file); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This clears whatever the previous case left, folder included. A link is removed itself, and
    // its target stays for later cases.
    fs::remove_all(file);
    c.make();
    // The child passes its result back as text, so the number of windows is compared as a string.
    const auto answer =
        qv::test::run_in_child([&file] { return std::to_string(platform::read_saved_windows(file).size()); });
    EXPECT_EQ(answer, std::to_string(c.windows));
  }
}

// This takes the place of the real flush and fails the way a system call does, with -1 and the
// reason in errno.
int failing_sync(int) {
  errno = EIO;
  return -1;
}

TEST(WindowStateFile, AFailedFlushClosesTheTemporaryFileAndKeepsTheOldOne) {
  qv::test::TempDir dir;
  const fs::path file = dir.path / ".window-state.json";
  qv::test::write_file(file, one_window);
  // The size differs from the 800 by 600 already in the file, so it shows which of the two records
  // is there afterwards.
  const platform::SavedWindows windows{{"main", {1024, 768, 10.0, 20.0, false}}};
  const std::size_t before = open_descriptors();
  // Repeating the failure makes a leak plain: one descriptor left open each time would raise the
  // count by twenty.
  for (int i = 0; i < 20; ++i) {
    const auto written = platform::write_saved_windows(file, windows, {.sync = failing_sync});
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().starts_with("Fensterzustand konnte nicht gesichert werden: ")) << written.error();
  }
  EXPECT_EQ(open_descriptors(), before);
  // The old record is unchanged to the byte, and the next line shows that the temporary file was
  // removed as well.
  EXPECT_EQ(qv::test::read_file(file), one_window);
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{".window-state.json"});

  // The same record is written without the replaced flush, so the failures above came from the
  // flush and not from the data or the folder.
  ASSERT_TRUE(platform::write_saved_windows(file, windows).has_value());
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(platform::read_saved_windows(file).at("main").width, 1024);
}

// A temporary file left by a save that was cut off never stands in the way, and the writer never
// writes through a link in its place.
TEST(WindowStateFile, ALeftoverTemporaryIsReplaced) {
  qv::test::TempDir dir;
  const fs::path file = dir.path / ".window-state.json";
  const fs::path temporary = dir.path / ".window-state.json.tmp";
  const fs::path outside = dir.path / "outside";
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a cut-off file", [&] { qv::test::write_file(temporary, "{\"main\":{\"wid"); }},
      {"a link to another file", [&] { fs::create_symlink(outside, temporary); }},
      {"a dangling link", [&] { fs::create_symlink(dir.path / "nowhere", temporary); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0); }},
  };
  // Each case meets the same start: no state file, a leftover under the temporary name, and
  // "outside" with known content, so that a write through the link would show.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qv::test::write_file(outside, "untouched");
    c.make();
    const platform::SavedWindows windows{{"main", {640, 480, std::nullopt, std::nullopt, true}}};
    ASSERT_TRUE(platform::write_saved_windows(file, windows).has_value());
    // The temporary name is gone after the save. For the dangling link the list also rules out
    // that its target "nowhere" was created by writing through it.
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{".window-state.json", "outside"}));
    EXPECT_EQ(qv::test::read_file(outside), "untouched");
    EXPECT_TRUE(platform::read_saved_windows(file).at("main").maximized);
    // Removing the result makes the next case prove its own save instead of finding this one.
    fs::remove(file);
  }
}

}  // namespace
