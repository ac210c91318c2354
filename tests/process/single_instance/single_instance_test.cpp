// The per-user single-instance guard between real processes, each with the platform layer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <stop_token>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/single_instance_linux.hpp"
#include "support/files.hpp"
#include "support/handover_client.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using qv::platform::xdg::handover_message_timeout;
using qv::platform::xdg::max_waiting_starts;
using qv::test::BackgroundProcess;
using qv::test::ProcessResult;
using qv::test::TempDir;
using qv::test::hand_over_raw;
using qv::test::start_message;
using qv::test::u32;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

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
    EXPECT_TRUE(qv::test::eventually("the primary to come up", [&] { return fs::exists(ready); }));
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

// Waits for the primary to end after its hand-overs: with code 0, and with `count` hand-overs
// printed, which `received` gets in their order.
void collect_handovers(std::future<ProcessResult>& primary, std::size_t count, std::vector<nlohmann::json>& received) {
  const ProcessResult first = primary.get();
  EXPECT_EQ(first.exit_code, 0) << first.err;
  received = handovers(first);
  ASSERT_EQ(received.size(), count) << first.out;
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

double in_ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Connects as a later start would; -1 when the primary does not take the connection within `wait`
// (a full backlog makes connect wait, bounded by the send timeout).
int connect_within(const fs::path& path, milliseconds wait) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const auto us = std::max<long long>(1000, std::chrono::duration_cast<std::chrono::microseconds>(wait).count());
  timeval limit{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Sockets {
  std::vector<int> fds;
  Sockets() = default;
  Sockets(const Sockets&) = delete;
  Sockets& operator=(const Sockets&) = delete;
  ~Sockets() {
    for (const int fd : fds) ::close(fd);
  }
};

// Opens up to `count` connections that never send anything, stopping when `within` has passed.
void open_silent(const fs::path& path, std::size_t count, milliseconds within, Sockets& into) {
  const auto until = Clock::now() + within;
  while (into.fds.size() < count) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    if (left <= 0ms) return;
    const int fd = connect_within(path, left);
    if (fd < 0) return;
    into.fds.push_back(fd);
  }
}

// Whether the primary has closed `fd` (end of stream or reset), waiting up to `wait` for it.
bool closed_by_primary(int fd, milliseconds wait) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return false;
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool still_open(int fd) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, 0) == 0;
}

// A client that sends `bytes` one at a time, `gap` apart, until the primary closes it or it is stopped.
struct Trickler {
  int fd;
  std::jthread thread;

  Trickler(int connected, std::string bytes, milliseconds gap)
      : fd(connected), thread([fd = connected, bytes = std::move(bytes), gap](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any paced;
          for (std::size_t at = 0; at < bytes.size() && !stop.stop_requested(); ++at) {
            if (::send(fd, bytes.data() + at, 1, MSG_NOSIGNAL) != 1) return;
            std::unique_lock lock(mutex);
            paced.wait_for(lock, stop, gap, [] { return false; });
          }
        }) {}
  Trickler(const Trickler&) = delete;
  Trickler& operator=(const Trickler&) = delete;
  ~Trickler() {
    thread.request_stop();
    thread.join();
    ::close(fd);
  }
};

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
  std::vector<nlohmann::json> received;
  ASSERT_NO_FATAL_FAILURE(collect_handovers(primary, 1, received));
  EXPECT_EQ(received[0]["arguments"].back(), "danach");
}

// A later start hands over the desktop's activation token of its own start with its arguments; a
// start of an older build, which sends none, is still taken.
TEST_F(Guard, ALaterStartHandsItsActivationTokenOverAndAnOlderStartWithoutOneIsTaken) {
  const struct {
    std::string xdg_token, startup_id, handed;
  } cases[] = {
      {"wl:token_1-Ab", "rechner-17-0_TIME42", "wl:token_1-Ab"},
      {"", "rechner-17-0_TIME42", "rechner-17-0_TIME42"},
      {"mit Leerzeichen", "", ""},
  };
  auto primary = start_primary(4);
  for (const auto& c : cases) {
    auto o = options();
    o.extra_environment["XDG_ACTIVATION_TOKEN"] = c.xdg_token;
    o.extra_environment["DESKTOP_STARTUP_ID"] = c.startup_id;
    const ProcessResult later = qv::test::run_process(command("-", 0, {c.handed}), o);
    EXPECT_EQ(later.exit_code, 0) << later.err;
  }
  EXPECT_TRUE(raw_start_taken(socket_path(), start_message("/alt", {"prog", "--jump=mailbox"})));

  std::vector<nlohmann::json> received;
  ASSERT_NO_FATAL_FAILURE(collect_handovers(primary, 4, received));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(received[i]["token"], cases[i].handed);
    EXPECT_EQ(received[i]["arguments"].back(), cases[i].handed);
  }
  EXPECT_EQ(received[3]["token"], "");
  EXPECT_EQ(received[3]["arguments"], nlohmann::json({"prog", "--jump=mailbox"}));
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
  std::vector<nlohmann::json> received;
  ASSERT_NO_FATAL_FAILURE(collect_handovers(primary, 1, received));
  EXPECT_EQ(received[0]["arguments"].back(), "passt");
}

TEST_F(Guard, ALaterStartIsHandedOverAtOnceWhileFortySilentConnectionsAreHeldOpen) {
  auto primary = start_primary(3);
  const auto first_connect = Clock::now();
  Sockets silent;
  open_silent(socket_path(), 40, 1000ms, silent);
  ASSERT_EQ(silent.fds.size(), 40u) << "the primary did not take 40 connections within a second";

  const auto started = Clock::now();
  const ProcessResult later = later_start({"trotz Stille"});
  const auto handed = Clock::now() - started;
  EXPECT_EQ(later.exit_code, 0) << later.err;
  EXPECT_EQ(later.out, "secondary\n");
  EXPECT_LT(handed, 1000ms) << in_ms(handed) << " ms";
  std::printf("hand-over with 40 silent connections held: %.1f ms\n", in_ms(handed));
  RecordProperty("handover_ms", std::to_string(in_ms(handed)));

  // The guard's own part, without starting a process: connected, message sent, answer read.
  const auto raw_started = Clock::now();
  EXPECT_TRUE(raw_start_taken(socket_path(), start_message("/", {"roh"})));
  const auto raw = Clock::now() - raw_started;
  EXPECT_LT(raw, 1000ms) << in_ms(raw) << " ms";
  std::printf("guard's answer with 40 silent connections held: %.2f ms\n", in_ms(raw));

  // None of them has reached its deadline yet, so the primary must still hold every one.
  ASSERT_LT(Clock::now() - first_connect, handover_message_timeout) << "too slow to tell";
  for (std::size_t i = 0; i < silent.fds.size(); ++i) EXPECT_TRUE(still_open(silent.fds[i])) << "connection " << i;

  EXPECT_EQ(later_start({"zum Schluss"}).exit_code, 0);
  std::vector<nlohmann::json> received;
  ASSERT_NO_FATAL_FAILURE(collect_handovers(primary, 3, received));
  EXPECT_EQ(received[0]["arguments"].back(), "trotz Stille");
  EXPECT_EQ(received[1]["arguments"], nlohmann::json({"roh"}));
  EXPECT_EQ(received[1]["folder"], "/");
  EXPECT_EQ(received[2]["arguments"].back(), "zum Schluss");
}

TEST_F(Guard, ALaterStartIsHandedOverAtOnceWhileThreeClientsTrickleOneByteEverySecondAndAHalf) {
  auto primary = start_primary(1);
  std::vector<std::unique_ptr<Trickler>> tricklers;
  for (int i = 0; i < 3; ++i) {
    const int fd = connect_within(socket_path(), 1000ms);
    ASSERT_GE(fd, 0) << "trickler " << i;
    // A message that claims 1000 bytes and would need 25 minutes to arrive.
    tricklers.push_back(std::make_unique<Trickler>(fd, u32(1000) + u32(1) + u32(992) + std::string(992, 't'), 1500ms));
  }

  const auto started = Clock::now();
  const ProcessResult later = later_start({"trotz Tröpfeln"});
  const auto handed = Clock::now() - started;
  EXPECT_EQ(later.exit_code, 0) << later.err;
  EXPECT_EQ(later.out, "secondary\n");
  EXPECT_LT(handed, 1000ms) << in_ms(handed) << " ms";
  std::printf("hand-over with 3 trickling clients: %.1f ms\n", in_ms(handed));

  std::vector<nlohmann::json> received;
  ASSERT_NO_FATAL_FAILURE(collect_handovers(primary, 1, received));
  EXPECT_EQ(received[0]["arguments"].back(), "trotz Tröpfeln");
}

TEST_F(Guard, MoreSilentConnectionsThanTheGuardHoldsPushOutTheOldestAndALaterStartStillGetsThrough) {
  constexpr std::size_t beyond = 16;
  auto primary = start_primary(2);
  const auto first_connect = Clock::now();
  Sockets silent;
  open_silent(socket_path(), max_waiting_starts + beyond, 1000ms, silent);
  ASSERT_EQ(silent.fds.size(), max_waiting_starts + beyond) << "the primary did not take them within a second";

  const auto started = Clock::now();
  const ProcessResult later = later_start({"trotz Andrang"});
  const auto handed = Clock::now() - started;
  EXPECT_EQ(later.exit_code, 0) << later.err;
  EXPECT_LT(handed, 1000ms) << in_ms(handed) << " ms";

  // The later start was accepted after all of them, so the oldest were closed to make room (the
  // later start itself may have pushed out one more); none has reached its deadline yet.
  ASSERT_LT(Clock::now() - first_connect, handover_message_timeout) << "too slow to tell";
  std::size_t closed = 0;
  while (closed < silent.fds.size() && closed_by_primary(silent.fds[closed], 0ms)) ++closed;
  EXPECT_GE(closed, beyond);
  EXPECT_LE(closed, beyond + 1);
  for (std::size_t i = closed; i < silent.fds.size(); ++i) EXPECT_TRUE(still_open(silent.fds[i])) << "connection " << i;

  EXPECT_EQ(later_start({"zum Schluss"}).exit_code, 0);
  std::vector<nlohmann::json> received;
  ASSERT_NO_FATAL_FAILURE(collect_handovers(primary, 2, received));
  EXPECT_EQ(received[0]["arguments"].back(), "trotz Andrang");
}

TEST_F(Guard, AnUnfinishedMessageIsDroppedAtItsDeadlineHoweverItsBytesArrive) {
  struct Case {
    const char* name;
    std::string at_once;   // sent right after connecting
    std::string trickled;  // then one byte per gap
    milliseconds gap;
  };
  const std::vector<Case> cases{
      {"silent", "", "", 0ms},
      {"half a message", u32(100) + u32(1) + std::string(40, 'h'), "", 0ms},
      {"trickling in the length", "", u32(60000) + std::string(200, 't'), 250ms},
      {"trickling in the body", u32(60000) + u32(1), std::string(200, 't'), 250ms},
  };
  struct Outcome {
    bool closed = false;
    Clock::duration after{};
  };
  constexpr auto give_up = 15s;

  auto primary = start_primary(1);
  std::vector<std::future<Outcome>> runs;
  for (const Case& c : cases) {
    runs.push_back(std::async(std::launch::async, [&] {
      Outcome outcome;
      const auto connected = Clock::now();
      const int fd = connect_within(socket_path(), 5000ms);
      if (fd < 0) return outcome;
      (void)::send(fd, c.at_once.data(), c.at_once.size(), MSG_NOSIGNAL);
      std::size_t at = 0;
      while (Clock::now() - connected < give_up) {
        const milliseconds wait = at < c.trickled.size() ? c.gap : 500ms;
        if (closed_by_primary(fd, wait)) {
          outcome.closed = true;
          outcome.after = Clock::now() - connected;
          break;
        }
        if (at < c.trickled.size()) (void)::send(fd, c.trickled.data() + at++, 1, MSG_NOSIGNAL);
      }
      ::close(fd);
      return outcome;
    }));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Outcome outcome = runs[i].get();
    EXPECT_TRUE(outcome.closed) << cases[i].name;
    if (!outcome.closed) continue;
    // Counted from accepting, which follows connecting: never earlier than the deadline, and each
    // connection has its own, so none waits for the others' to pass.
    EXPECT_GE(outcome.after, handover_message_timeout) << cases[i].name;
    EXPECT_LT(outcome.after, handover_message_timeout + 3s) << cases[i].name;
    std::printf("%s: dropped after %.0f ms\n", cases[i].name, in_ms(outcome.after));
  }

  const ProcessResult fine = later_start({"danach"});
  EXPECT_EQ(fine.exit_code, 0) << fine.err;
  std::vector<nlohmann::json> received;
  ASSERT_NO_FATAL_FAILURE(collect_handovers(primary, 1, received));
  EXPECT_EQ(received[0]["arguments"].back(), "danach");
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

// ---- floods of valid later starts, and later starts during the exit

// A primary in the background, for tests that watch it while it runs or end it with SIGTERM.
struct RunningPrimary {
  std::unique_ptr<BackgroundProcess> process;

  RunningPrimary(const Guard& guard, const fs::path& output, std::map<std::string, std::string> environment = {}) {
    auto o = guard.options();
    for (auto& [name, value] : environment) o.extra_environment[name] = value;
    std::error_code ignored;
    fs::remove(guard.ready, ignored);
    process = std::make_unique<BackgroundProcess>(guard.command(guard.ready.string(), 1'000'000), o, output);
    qv::test::eventually("the primary to come up", [&] { return fs::exists(guard.ready); });
  }
  bool ready(const Guard& guard) const { return fs::exists(guard.ready); }

  // The last arguments of the later starts it printed.
  std::multiset<std::string> printed() const {
    std::multiset<std::string> found;
    ProcessResult result;
    result.out = process->out();
    for (const auto& line : handovers(result)) found.insert(line["arguments"].back().get<std::string>());
    return found;
  }
  bool printed_within(const std::string& last, milliseconds bound) const {
    return qv::test::eventually("\"" + last + "\" to be printed", [&] { return printed().contains(last); }, bound);
  }
  // VmRSS or VmHWM in KiB, from /proc.
  long memory_kib(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(process->pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
  }
  // Ends it with SIGTERM; its exit status, none when it did not end within the bound.
  std::optional<int> terminate() {
    ::kill(process->pid, SIGTERM);
    return process->wait_exit();
  }
};

// A flood from `threads` clients of this user, each sending `each` valid messages as fast as it can.
struct Flood {
  const char* name;
  std::size_t threads, each;
  std::size_t payload;  // bytes of the one long argument
  bool distinct;        // each message its own request, or one request repeated
  bool wait;            // each client waits for its answer before the next
};

struct FloodResult {
  std::size_t answered = 0;
};

FloodResult flood(const fs::path& path, const Flood& f, std::atomic<std::size_t>& sent) {
  std::atomic<std::size_t> answered = 0;
  std::vector<std::jthread> clients;
  const std::string payload(f.payload, 'f');
  for (std::size_t t = 0; t < f.threads; ++t) {
    clients.emplace_back([&, t] {
      for (std::size_t i = 0; i < f.each; ++i) {
        const std::string last = f.distinct ? "flut-" + std::to_string(t) + "-" + std::to_string(i) : "flut";
        ++sent;
        if (hand_over_raw(path, start_message("/", {"prog", payload, last}), f.wait)) ++answered;
      }
    });
  }
  clients.clear();
  return {answered.load()};
}

// A client of the same user floods the guard with valid later starts: what waits for the main thread
// stays bounded in count and bytes, repeats of one request are acted on together, and a real later
// start still gets through promptly (the primary's main thread takes 2 ms per start here).
TEST_F(Guard, AFloodOfValidLaterStartsStaysBoundedAndARealStartStillGetsThrough) {
  const Flood floods[] = {
      {"distinct 59 KB starts, not waiting", 8, 250, 59 * 1024, true, false},
      {"one 59 KB start repeated, each waiting for its answer", 8, 250, 59 * 1024, false, true},
      {"distinct 59 KB starts, each waiting for its answer", 8, 250, 59 * 1024, true, true},
      {"distinct tiny starts, not waiting", 8, 5000, 0, true, false},
  };
  for (const Flood& f : floods) {
    SCOPED_TRACE(f.name);
    RunningPrimary primary(*this, dir.path, {{"QV_HELPER_HANDLING_MS", "2"}});
    ASSERT_TRUE(primary.ready(*this));
    const long before = primary.memory_kib("VmRSS");

    const auto started = Clock::now();
    std::atomic<std::size_t> sent = 0;
    std::jthread flooding([&] {
      const FloodResult result = flood(socket_path(), f, sent);
      if (f.wait) {
        EXPECT_EQ(result.answered, f.threads * f.each) << "a start that waits for its answer was refused";
      }
    });
    if (f.wait) {
      // A real start in the middle of a flood that waits for its answers is taken at once.
      ASSERT_TRUE(qv::test::eventually("a quarter of the flood", [&] { return sent >= f.threads * f.each / 4; }, qv::test::generous_wait, 1ms));
      const ProcessResult real = later_start({"mitten im Andrang"});
      EXPECT_EQ(real.exit_code, 0) << real.err;
      EXPECT_EQ(real.out, "secondary\n");
    }
    flooding.join();
    const auto flooded = Clock::now() - started;

    // A real start once the clients have sent everything: nothing of the flood holds it up for long.
    const auto after_started = Clock::now();
    const ProcessResult real = later_start({"danach"});
    EXPECT_EQ(real.exit_code, 0) << real.err;
    EXPECT_TRUE(primary.printed_within("danach", 5s)) << "the real start waited behind the flood";
    const auto handed = Clock::now() - after_started;

    const long peak = primary.memory_kib("VmHWM");
    const auto printed = primary.printed();
    std::printf("%s: flood sent in %.0f ms, real start acted on after %.0f ms, %zu acted on, memory %ld -> peak %ld KiB\n",
                f.name, in_ms(flooded), in_ms(handed), printed.size(), before, peak);
    EXPECT_LT(peak - before, 48 * 1024) << "what waits for the main thread grew with the flood";
    if (!f.distinct) {
      // Every start was answered (above), but repeats that waited together were acted on once.
      EXPECT_LT(printed.count("flut"), f.threads * f.each * 3 / 4) << "repeats of one start were not merged";
    }
    EXPECT_EQ(primary.terminate(), 0);
  }
}

// Later starts keep coming while SIGTERM ends the primary: no start is told it was taken unless the
// primary acted on it; each other start becomes the running instance. Fifty exits.
TEST_F(Guard, NoLaterStartIsAnsweredAsTakenOnceTheExitHasBegun) {
  constexpr int runs = 50;
  int failed_runs = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const fs::path output = dir.path / ("run-" + std::to_string(run));
    fs::create_directories(output);
    RunningPrimary primary(*this, output);
    ASSERT_TRUE(primary.ready(*this));

    std::mutex mutex;
    std::vector<std::string> taken;
    std::atomic<bool> stop = false;
    std::atomic<int> sent = 0;
    std::vector<std::jthread> clients;
    for (int t = 0; t < 3; ++t) {
      clients.emplace_back([&, t] {
        for (int i = 0; !stop; ++i) {
          const std::string last = "roh-" + std::to_string(t) + "-" + std::to_string(i);
          ++sent;
          if (hand_over_raw(socket_path(), start_message("/", {"prog", last}), true)) {
            std::lock_guard held(mutex);
            taken.push_back(last);
          }
        }
      });
    }
    EXPECT_TRUE(qv::test::eventually("the clients' first starts", [&] { return sent >= 20; }, qv::test::generous_wait, 1ms));
    std::vector<std::future<ProcessResult>> later;
    for (int i = 0; i < 2; ++i) {
      later.push_back(std::async(std::launch::async, [this, run, i] {
        return later_start({"spät-" + std::to_string(run) + "-" + std::to_string(i)});
      }));
    }
    const auto status = primary.terminate();
    ASSERT_TRUE(status.has_value());
    stop = true;
    clients.clear();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

    const auto printed = primary.printed();
    bool lost = false;
    for (const std::string& last : taken) {
      if (!printed.contains(last)) {
        ADD_FAILURE() << last << " was answered as taken but never acted on";
        lost = true;
      }
    }
    for (int i = 0; i < 2; ++i) {
      const ProcessResult result = later[i].get();
      const std::string last = "spät-" + std::to_string(run) + "-" + std::to_string(i);
      EXPECT_EQ(result.exit_code, 0) << result.err;
      if (result.out == "secondary\n" && !printed.contains(last)) {
        ADD_FAILURE() << last << " ended as a later start, but nobody acted on it";
        lost = true;
      } else if (result.out != "secondary\n") {
        EXPECT_EQ(result.out, "primary\n");
      }
    }
    if (lost) ++failed_runs;
  }
  std::printf("exit while later starts arrive: %d of %d runs lost a start\n", failed_runs, runs);
}

// A listening socket bound at `path`; -1 when it cannot be made.
int listen_at(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The next connection on `listener` within `wait`; -1 when none came.
int accept_within(int listener, milliseconds wait) {
  pollfd ready{listener, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// An exit in order, by SIGTERM or after the last awaited start, removes the socket and the lock file
// the primary made; the next start becomes the primary on fresh ones.
TEST_F(Guard, AnOrderlyExitRemovesTheSocketAndTheLockFile) {
  const fs::path lock = runtime / (std::string(app_id) + ".lock");
  {
    RunningPrimary primary(*this, dir.path);
    ASSERT_TRUE(primary.ready(*this));
    EXPECT_TRUE(fs::exists(socket_path()));
    EXPECT_TRUE(fs::exists(lock));
    const auto status = primary.terminate();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  }
  EXPECT_FALSE(fs::exists(socket_path()));
  EXPECT_FALSE(fs::exists(lock));

  fs::remove(ready);
  auto primary = start_primary(1);
  EXPECT_EQ(later_start({"danach"}).out, "secondary\n");
  std::vector<nlohmann::json> received;
  ASSERT_NO_FATAL_FAILURE(collect_handovers(primary, 1, received));
  EXPECT_TRUE(fs::is_empty(runtime)) << "left after the second exit";
}

// Files another instance put at the same names (after this one's were removed under it) are that
// instance's: an exit in order leaves them.
TEST_F(Guard, AnOrderlyExitLeavesASocketAndALockFileThatAreNotItsOwn) {
  const fs::path lock = runtime / (std::string(app_id) + ".lock");
  RunningPrimary primary(*this, dir.path);
  ASSERT_TRUE(primary.ready(*this));
  fs::remove(socket_path());
  fs::remove(lock);
  const int other = listen_at(socket_path());
  ASSERT_GE(other, 0);
  qv::test::write_file(lock, "");
  const auto status = primary.terminate();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(socket_path())));
  EXPECT_TRUE(fs::exists(lock));
  ::close(other);
}

// A start that opened the lock file before the primary's exit removed it gets the lock of a file
// that no longer has the name, while another start already holds the file that has it now: the
// first start must open the name again and hand over, not become a second primary.
TEST_F(Guard, ALockOnARemovedLockFileMakesNoSecondPrimary) {
  const std::string lock_name = std::string(app_id) + ".lock";
  const fs::path lock = runtime / lock_name;
  // The leaving primary: it holds the lock file and answers no start.
  const int leaving_lock = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(leaving_lock, 0);
  ASSERT_EQ(::flock(leaving_lock, LOCK_EX), 0);
  const int leaving = listen_at(socket_path());
  ASSERT_GE(leaving, 0);

  auto start = std::async(std::launch::async, [this] { return later_start({"dazwischen"}); });
  // Its first attempt shows that it has the lock file open; it is not answered.
  const int attempt = accept_within(leaving, 10s);
  ASSERT_GE(attempt, 0) << "the start never tried to hand over";
  ::close(attempt);

  // The leaving primary removes its files; the next one has taken a fresh lock file, then the leaving
  // one ends. The next one offers its socket only once the start has reacted: it opens the name again,
  // or (the fault) takes the removed file's lock and makes a socket of its own.
  ::close(leaving);
  fs::remove(socket_path());
  fs::remove(lock);
  const int next_lock = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(next_lock, 0);
  ASSERT_EQ(::flock(next_lock, LOCK_EX), 0);
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, runtime.c_str(), IN_OPEN | IN_CREATE), 0);
  ::close(leaving_lock);
  bool reopened = false, own_socket = false;
  const auto until = Clock::now() + 10s;
  while (!reopened && !own_socket && Clock::now() < until) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 100) != 1) continue;
    alignas(inotify_event) char events[4096];
    const ssize_t n = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      const std::string name = event->len > 0 ? event->name : "";
      if ((event->mask & IN_OPEN) && name == lock_name) reopened = true;
      if ((event->mask & IN_CREATE) && name == socket_path().filename()) own_socket = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  EXPECT_FALSE(own_socket) << "the start became a second primary";
  ASSERT_TRUE(reopened) << "the start did not open the lock file's name again";

  // The start reaches the next primary, which takes it.
  const int next = listen_at(socket_path());
  ASSERT_GE(next, 0);
  const int handed = accept_within(next, 10s);
  ASSERT_GE(handed, 0) << "the start never reached the next primary";
  unsigned char prefix[4];
  ASSERT_EQ(::recv(handed, prefix, sizeof prefix, MSG_WAITALL), 4);
  const std::uint32_t length = prefix[0] | (prefix[1] << 8) | (prefix[2] << 16) | (std::uint32_t{prefix[3]} << 24);
  ASSERT_LT(length, 65536u);
  std::string body(length, '\0');
  ASSERT_EQ(::recv(handed, body.data(), body.size(), MSG_WAITALL), static_cast<ssize_t>(body.size()));
  EXPECT_NE(body.find("dazwischen"), std::string::npos);
  ASSERT_EQ(::send(handed, "\x01", 1, MSG_NOSIGNAL), 1);
  const ProcessResult result = start.get();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "secondary\n");
  ::close(handed);
  ::close(next);
  ::close(next_lock);
}

}  // namespace
