// The per-user single-instance guard between real processes, each with the platform layer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using qv::test::ProcessResult;
using qv::test::TempDir;

namespace {

constexpr const char* app_id = "de.example.single-test";

struct Guard : ::testing::Test {
  TempDir dir;
  fs::path runtime = dir.path / "runtime";
  fs::path ready = dir.path / "ready";

  void SetUp() override {
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  }

  qv::test::ProcessOptions options(const fs::path& folder = {}) const {
    qv::test::ProcessOptions o;
    o.working_folder = folder;
    o.extra_environment["XDG_RUNTIME_DIR"] = runtime.string();
    return o;
  }

  std::vector<std::string> command(std::string ready_file, int handovers, std::vector<std::string> more = {}) const {
    std::vector<std::string> c{QV_SINGLE_INSTANCE_HELPER, app_id, std::move(ready_file), std::to_string(handovers)};
    c.insert(c.end(), more.begin(), more.end());
    return c;
  }

  // Starts a primary that ends after `handovers` later starts, and waits until it listens.
  std::future<ProcessResult> start_primary(int handovers) {
    auto primary = std::async(std::launch::async, [this, handovers] {
      return qv::test::run_process(command(ready.string(), handovers), options());
    });
    for (int i = 0; i < 400 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(ready)) << "the primary did not come up";
    return primary;
  }

  ProcessResult later_start(std::vector<std::string> more, const fs::path& folder = {}) const {
    return qv::test::run_process(command("-", 0, std::move(more)), options(folder));
  }

  fs::path socket_path() const { return runtime / (std::string(app_id) + ".sock"); }
};

// The handovers a primary printed after its "primary" line.
std::vector<nlohmann::json> handovers(const ProcessResult& primary) {
  std::vector<nlohmann::json> found;
  std::size_t at = primary.out.find('\n');
  while (at != std::string::npos && at + 1 < primary.out.size()) {
    const std::size_t end = primary.out.find('\n', at + 1);
    found.push_back(nlohmann::json::parse(primary.out.substr(at + 1, end - at - 1)));
    at = end;
  }
  return found;
}

int connect_raw(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends raw bytes as a later start would and tells whether the primary answered that it took them.
bool raw_start_taken(const fs::path& path, const std::string& bytes) {
  const int fd = connect_raw(path);
  if (fd < 0) return false;
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  pollfd ready{fd, POLLIN, 0};
  char answer = 0;
  const bool taken = ::poll(&ready, 1, 5000) == 1 && ::recv(fd, &answer, 1, 0) == 1 && answer == 1;
  ::close(fd);
  return taken;
}

std::string u32(std::uint32_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
  return out;
}

TEST_F(Guard, ALaterStartHandsItsArgumentsAndWorkingFolderToTheRunningInstanceAndEndsWithZero) {
  const fs::path folder = dir.path / "Arbeitsordner mit Leerzeichen ü";
  fs::create_directory(folder);
  auto primary = start_primary(1);

  const std::vector<std::string> extra{"--jump=mailbox", "quentoriva-windows://open?path=%2Fpostfach%2F", "",
                                       "zwei\nZeilen", "ä ö ; $(true)"};
  const ProcessResult later = later_start(extra, folder);
  EXPECT_EQ(later.exit_code, 0) << later.err;
  EXPECT_EQ(later.out, "secondary\n");

  const ProcessResult first = primary.get();
  EXPECT_EQ(first.exit_code, 0) << first.err;
  ASSERT_TRUE(first.out.starts_with("primary\n")) << first.out;
  const auto received = handovers(first);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["arguments"].get<std::vector<std::string>>(), command("-", 0, extra));
  EXPECT_EQ(received[0]["folder"].get<std::string>(), fs::canonical(folder).string());
}

TEST_F(Guard, SimultaneousStartsLeaveExactlyOnePrimaryThatReceivesAllOthers) {
  constexpr int starts = 8;
  std::barrier line_up(starts);
  std::vector<std::future<ProcessResult>> runs;
  for (int i = 0; i < starts; ++i) {
    runs.push_back(std::async(std::launch::async, [&, i] {
      line_up.arrive_and_wait();
      return qv::test::run_process(command("-", starts - 1, {"start-" + std::to_string(i)}), options());
    }));
  }
  int primaries = 0;
  std::set<std::string> handed;
  std::set<std::string> everyone;
  std::string outputs;
  for (int i = 0; i < starts; ++i) {
    const ProcessResult result = runs[i].get();
    outputs += "start-" + std::to_string(i) + ": " + result.out + result.err + "\n";
    everyone.insert("start-" + std::to_string(i));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    if (result.out.starts_with("primary\n")) {
      ++primaries;
      handed.insert("start-" + std::to_string(i));
      for (const auto& line : handovers(result)) handed.insert(line["arguments"].back().get<std::string>());
    } else {
      EXPECT_EQ(result.out, "secondary\n");
    }
  }
  EXPECT_EQ(primaries, 1) << outputs;
  EXPECT_EQ(handed, everyone) << outputs;
}

TEST_F(Guard, ASocketLeftByACrashedPrimaryIsReplaced) {
  // A socket file that nobody listens on, and a lock file nobody holds, as after a crash.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  qv::test::write_file(runtime / (std::string(app_id) + ".lock"), "");

  auto primary = start_primary(1);
  const ProcessResult later = later_start({"danach"});
  EXPECT_EQ(later.exit_code, 0) << later.err;
  const ProcessResult first = primary.get();
  EXPECT_EQ(first.exit_code, 0) << first.err;
  ASSERT_EQ(handovers(first).size(), 1u);
  EXPECT_EQ(handovers(first)[0]["arguments"].back(), "danach");
}

TEST_F(Guard, MalformedAndOversizedMessagesAreRefusedAndTheGuardKeepsServing) {
  auto primary = start_primary(1);

  EXPECT_FALSE(raw_start_taken(socket_path(), u32(0xffffffffu)));
  // Well formed but longer than 64 KiB.
  EXPECT_FALSE(raw_start_taken(socket_path(), u32(70000) + u32(1) + u32(69992) + std::string(69992, 'x')));
  EXPECT_FALSE(raw_start_taken(socket_path(), u32(4) + u32(0)));                  // no working folder
  EXPECT_FALSE(raw_start_taken(socket_path(), u32(10) + u32(1) + u32(100) + "ab"));  // text beyond the end
  EXPECT_FALSE(raw_start_taken(socket_path(), u32(20)));                           // ends early

  // A later start whose arguments do not fit refuses to start instead of cutting them.
  const ProcessResult too_long = later_start({std::string(65 * 1024, 'a')});
  EXPECT_EQ(too_long.exit_code, 4);
  EXPECT_NE(too_long.err.find("zu lang"), std::string::npos) << too_long.err;

  const ProcessResult fine = later_start({"passt"});
  EXPECT_EQ(fine.exit_code, 0) << fine.err;
  const ProcessResult first = primary.get();
  EXPECT_EQ(first.exit_code, 0) << first.err;
  const auto received = handovers(first);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["arguments"].back(), "passt");
}

TEST_F(Guard, APrimaryThatCannotBeReachedIsAnErrorNotASecondPrimary) {
  // Someone holds the lock but never listens.
  const fs::path lock = runtime / (std::string(app_id) + ".lock");
  const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  const ProcessResult later = later_start({});
  ::close(held);
  EXPECT_EQ(later.exit_code, 4);
  EXPECT_EQ(later.out, "");
  EXPECT_NE(later.err.find("nicht erreichbar"), std::string::npos) << later.err;
}

TEST_F(Guard, ARuntimeFolderOthersCanEnterOrALinkIsRefused) {
  const fs::path open_folder = dir.path / "offen";
  fs::create_directory(open_folder);
  fs::permissions(open_folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  const fs::path link = dir.path / "verweis";
  fs::create_directory_symlink(runtime, link);

  for (const fs::path& folder : {open_folder, link}) {
    qv::test::ProcessOptions o = options();
    o.extra_environment["XDG_RUNTIME_DIR"] = folder.string();
    const ProcessResult result = qv::test::run_process(command("-", 0), o);
    EXPECT_EQ(result.exit_code, 4) << folder;
    EXPECT_NE(result.err.find("Laufzeitordner"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(folder / (std::string(app_id) + ".sock")));
  }
}

}  // namespace
