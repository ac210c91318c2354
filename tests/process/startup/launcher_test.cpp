/*
 * Runs a copied launcher as a real child process and checks what its caller can observe: exit
 * code, output, and how the neighbouring program gets started. Each test builds its own temporary
 * folder through install, then passes a working folder to run_process through in_folder. The
 * launch is detached, so the first test polls for a record file instead of relying on the
 * launcher's exit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/files.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using qv::test::TempDir;

namespace {

// The launcher and, optionally, a recording stand-in for the main program in a folder of their own.
fs::path install(const TempDir& dir, bool with_target) {
  const fs::path launcher = dir.path / "bin" / "quentoriva_startup";
  fs::create_directories(launcher.parent_path());
  fs::copy_file(QV_LAUNCHER_PATH, launcher);
  if (with_target) fs::copy_file(QV_RECORDER_PATH, dir.path / "bin" / "quentoriva-windows");
  return launcher;
}

qv::test::ProcessOptions in_folder(const fs::path& folder) {
  qv::test::ProcessOptions options;
  options.working_folder = folder;
  return options;
}

// The launcher may exit before the target has written anything, hence the polling; nullopt means
// the file never appeared in time.
std::optional<std::string> wait_for_record(const fs::path& file) {
  if (!qv::test::eventually("the started program's record", [&] { return fs::exists(file); })) return std::nullopt;
  return qv::test::read_file(file);
}

TEST(Launcher, StartsTheProgramBesideItWithExactlyAutostartInTheCallersFolder) {
  TempDir dir;
  const fs::path launcher = install(dir, true);
  const fs::path elsewhere = dir.path / "elsewhere";
  fs::create_directories(elsewhere);

  // Both arguments are bait: the record compared below has room for --autostart alone, so
  // forwarding either one fails the test.
  const auto result = qv::test::run_process({launcher.string(), "--jump=learn", "quentoriva-windows://open?path=/x"},
                                            in_folder(elsewhere));

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  const auto record = wait_for_record(dir.path / "bin" / "record.txt");
  ASSERT_TRUE(record.has_value()) << "the target was not started";
  // canonical resolves symlinks in the temporary path, since a process's reported working folder
  // normally has them resolved.
  EXPECT_EQ(*record, fs::canonical(elsewhere).string() + "\n--autostart\n");
}

TEST(Launcher, EndsSilentlyWithZeroWhenTheProgramIsMissing) {
  TempDir dir;
  const fs::path launcher = install(dir, false);

  const auto result = qv::test::run_process({launcher.string()}, in_folder(dir.path));

  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

TEST(Launcher, EndsWhileTheProgramKeepsRunning) {
  TempDir dir;
  const fs::path launcher = install(dir, false);
  // A target that outlives the launcher by far; the launcher must not wait for it.
  const fs::path target = dir.path / "bin" / "quentoriva-windows";
  // exec turns the shell into sleep, and the redirection releases the inherited output streams,
  // which could otherwise stay open for the full 5 seconds.
  qv::test::write_file(target, "#!/bin/sh\nexec sleep 5 >/dev/null 2>&1\n");
  fs::permissions(target, fs::perms::owner_all);

  const auto started = std::chrono::steady_clock::now();
  const auto result = qv::test::run_process({launcher.string()}, in_folder(dir.path));
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(result.exit_code, 0);
  // A launcher that waited would need at least 5 seconds, so the 3-second limit separates the
  // cases with slack for slow machines.
  EXPECT_LT(took, std::chrono::seconds(3));
}

}  // namespace
