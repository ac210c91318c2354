// The real program on the headless desktop, in real child processes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>

#include "support/files.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using qv::test::BackgroundProcess;
using qv::test::ProcessOptions;
using qv::test::TempDir;

namespace {

// Starts the built program in an environment of its own and checks the hand-over to a running
// instance and the failed start. Each test makes its own Desktop, whose runtime, data and home
// folders lie in a temporary folder, so the instances of one test do not meet those of another.
constexpr const char* mode_line = "QuenToriva: Ausführungsmodus: Desktop-Installation ohne Store-Paket.";

struct Desktop {
  TempDir dir;
  ProcessOptions options;
  Desktop() {
    fs::create_directories(dir.path / "runtime");
    // The XDG base directory specification demands that only the owner has access to the runtime
    // folder.
    fs::permissions(dir.path / "runtime", fs::perms::owner_all);
    fs::create_directories(dir.path / "data");
    options.extra_environment = {{"XDG_RUNTIME_DIR", (dir.path / "runtime").string()},
                                 {"XDG_DATA_HOME", (dir.path / "data").string()},
                                 {"HOME", dir.path.string()}};
    options.working_folder = dir.path;
    options.timeout = std::chrono::seconds(10);
  }
};

TEST(Program, ASecondStartHandsOverAndEndsWithZeroWithoutSettingUp) {
  Desktop desktop;
  BackgroundProcess first({QV_PROGRAM_PATH}, desktop.options, desktop.dir.path);
  // The second start must wait for this line; otherwise it could come up before the first and
  // become the running instance itself.
  ASSERT_TRUE(first.wait_for_output(mode_line, std::chrono::seconds(10))) << first.err();

  const auto second = qv::test::run_process({QV_PROGRAM_PATH, "--jump=mailbox"}, desktop.options);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "");  // it never ran its set-up step
  EXPECT_EQ(second.err, "");
  EXPECT_FALSE(first.poll_exit().has_value()) << "the first instance must keep running";
}

TEST(Program, AFailedStartEndsWith101AndTheMessage) {
  Desktop desktop;
  // The per-user runtime folder is a file: the single-instance guard cannot work.
  fs::remove_all(desktop.dir.path / "runtime");
  qv::test::write_file(desktop.dir.path / "runtime", "");

  const auto result = qv::test::run_process({QV_PROGRAM_PATH}, desktop.options);
  EXPECT_EQ(result.exit_code, 101);
  // Only the fixed beginning is compared; the cause after the colon is left open.
  EXPECT_NE(result.err.find("Fehler beim Starten der QuenToriva-Windows-App.: "), std::string::npos) << result.err;
}

}  // namespace
