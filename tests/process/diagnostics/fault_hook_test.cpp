// The fault hook and the session file in real child processes, and the program's end on SIGTERM and
// SIGINT.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "base/json.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using qv::Json;
using qv::test::read_file;
using qv::test::TempDir;

namespace {

// Returns the crash log's records in file order. A missing log gives an empty list, which the
// callers notice as a wrong count; a line that is not valid JSON fails the test here and is left
// out of the result.
std::vector<Json> crash_records(const fs::path& logs) {
  std::vector<Json> records;
  const auto text = read_file(logs / "QuenToriva-crash.log");
  if (!text) return records;
  for (std::size_t start = 0; start < text->size();) {
    const auto end = text->find('\n', start);
    auto record = qv::parse_json_strict(text->substr(start, end - start));
    EXPECT_TRUE(record) << text->substr(start, end - start);
    if (record) records.push_back(*record);
    start = end + 1;
  }
  return records;
}

// Runs the helper program to its end in the given mode. A hang is cut off by the 60-second limit
// and shows up as timed_out.
qv::test::ProcessResult helper(const std::string& mode, const fs::path& folder) {
  qv::test::ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  return qv::test::run_process({QV_FAULT_HELPER, mode, folder.string()}, options);
}

TEST(FaultHook, AFaultOnANamedThreadEndsWith101AfterOneRecord) {
  TempDir dir;
  const auto result = helper("named-thread", dir.path);
  EXPECT_EQ(result.exit_code, 101) << result.err;
  EXPECT_NE(result.err.find("QuenToriva: Interner Fehler: kaputt im Arbeiter"), std::string::npos);
  const auto records = crash_records(dir.path / "logs");
  ASSERT_EQ(records.size(), 1u);
  const Json& record = records[0];
  EXPECT_EQ(record["type"], "internal_fault");
  EXPECT_EQ(record["thread"], "qv-worker");
  EXPECT_EQ(record["message"], "kaputt im Arbeiter");
  EXPECT_NE(record["file"].get<std::string>().find("helper/main.cpp"), std::string::npos);
  // Tied to the helper's source text: adding or removing a line above that call moves the number.
  EXPECT_EQ(record["line"], 24);  // fail_in_worker_body's report_fault in helper/main.cpp
  EXPECT_GT(record["column"].get<int>(), 0);
  EXPECT_EQ(record["lastPath"], "/aufgaben/");
  EXPECT_EQ(record["nativeAppVersion"], "0.2.0");
  // The helper marks this function noinline so that it keeps a frame of its own; inlined, its name
  // could be missing from the backtrace.
  EXPECT_NE(record["backtrace"].get<std::string>().find("fail_in_worker_body"), std::string::npos) << record["backtrace"];
  // Keys in byte order, one compact line.
  const auto text = *read_file(dir.path / "logs" / "QuenToriva-crash.log");
  // rfind with position 0 can match only at the very start, so this is a starts-with check.
  EXPECT_EQ(text.rfind(R"({"backtrace":)", 0), 0u);
  EXPECT_NE(text.find(R"(,"timestampUnixMs":)"), std::string::npos);
}

TEST(FaultHook, ThreadNamesAndUncaughtExceptions) {
  TempDir unnamed, uncaught;
  EXPECT_EQ(helper("unnamed-thread", unnamed.path).exit_code, 101);
  ASSERT_EQ(crash_records(unnamed.path / "logs").size(), 1u);
  EXPECT_EQ(crash_records(unnamed.path / "logs")[0]["thread"], "unbenannt");

  const auto result = helper("uncaught", uncaught.path);
  EXPECT_EQ(result.exit_code, 101) << "never the default handler's abort";
  const auto records = crash_records(uncaught.path / "logs");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["thread"], "main");
  EXPECT_EQ(records[0]["message"], "nicht gefangen");
}

// The helper reports the fault from inside its change_session_record callback. The record's
// lastPath is empty although the helper had set "/aufgaben/" before: the message must survive, the
// path may be given up. A fault hook that waited for the lock would run into the helper's time
// limit.
TEST(FaultHook, AFaultWhileHoldingTheSessionLockDoesNotDeadlock) {
  TempDir dir;
  const auto result = helper("session-lock", dir.path);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 101);
  const auto records = crash_records(dir.path / "logs");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["lastPath"], "");
  EXPECT_EQ(records[0]["message"], "im Sitzungsschloss");
}

// The fault comes after the hook is installed but before init_diagnostics gets the folder, so the
// exit code is still 101 while there is no place for a record.
TEST(FaultHook, BeforeTheFolderIsKnownNothingIsWritten) {
  TempDir dir;
  const auto result = helper("before-init", dir.path);
  EXPECT_EQ(result.exit_code, 101);
  EXPECT_FALSE(fs::exists(dir.path / "logs"));
}

// Three runs share one folder and depend on their order. The first leaves through _Exit(7) without
// mark_session_clean; the second finds that, prints 1 and marks its own session clean; the third
// therefore prints 0 and the log stays at one record.
TEST(SessionFile, AnEndWithoutTheExitHookIsFoundOnceByTheNextStart) {
  TempDir dir;
  EXPECT_EQ(helper("end-without-exit-hook", dir.path).exit_code, 7);
  const auto next = helper("start-and-end-in-order", dir.path);
  EXPECT_EQ(next.exit_code, 0);
  EXPECT_EQ(next.out, "unexpected=1\n");
  auto records = crash_records(dir.path / "logs");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["type"], "unexpected_termination");
  EXPECT_EQ(records[0]["previousSession"]["lastPath"], "/aufgaben/");
  // That start ended in order: the one after finds nothing.
  EXPECT_EQ(helper("start-and-end-in-order", dir.path).out, "unexpected=0\n");
  EXPECT_EQ(crash_records(dir.path / "logs").size(), 1u);
}

// The real program: SIGTERM (a log-out, kill) and SIGINT (Ctrl+C) end it in order.
struct Desktop {
  TempDir dir;
  qv::test::ProcessOptions options;
  // Points the runtime, data, state and home folders into the temporary one, to keep a run away
  // from the user's own files and from an instance already running on the desktop.
  Desktop() {
    fs::create_directories(dir.path / "runtime");
    // The single-instance guard refuses a runtime folder that others can enter.
    fs::permissions(dir.path / "runtime", fs::perms::owner_all);
    options.extra_environment = {{"XDG_RUNTIME_DIR", (dir.path / "runtime").string()},
                                 {"XDG_DATA_HOME", (dir.path / "data").string()},
                                 {"XDG_STATE_HOME", (dir.path / "state").string()},
                                 {"HOME", dir.path.string()}};
    options.working_folder = dir.path;
  }
  // Takes the first entry under state, so its name need not be known here. The iterator throws
  // while state does not exist, so call this only once the program has come up.
  fs::path logs() const {
    for (const auto& entry : fs::directory_iterator(dir.path / "state")) return entry.path() / "logs";
    return {};
  }
};

constexpr const char* mode_line = "QuenToriva: Ausführungsmodus:";

TEST(Program, TerminationSignalsEndItInOrder) {
  for (const int signal : {SIGTERM, SIGINT}) {
    // A fresh desktop per signal, so files left by the first round cannot affect the second.
    Desktop desktop;
    {
      qv::test::BackgroundProcess program({QV_PROGRAM_PATH}, desktop.options, desktop.dir.path);
      ASSERT_TRUE(program.wait_for_output(mode_line, std::chrono::seconds(60))) << program.err();
      ASSERT_TRUE(fs::exists(desktop.logs() / "QuenToriva-session.json"));
      ASSERT_EQ(::kill(program.pid, signal), 0);
      const std::optional<int> status = program.wait_exit();
      ASSERT_TRUE(status) << "the program did not end on signal " << signal;
      // WIFEXITED tells an exit the program made itself from a death by the signal, which the
      // default action would give.
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    }
    EXPECT_FALSE(fs::exists(desktop.logs() / "QuenToriva-session.json"));
    EXPECT_FALSE(fs::exists(desktop.logs() / "QuenToriva-crash.log"));
  }
}

TEST(Program, AKilledRunIsReportedByTheNextStart) {
  Desktop desktop;
  {
    qv::test::BackgroundProcess program({QV_PROGRAM_PATH}, desktop.options, desktop.dir.path);
    ASSERT_TRUE(program.wait_for_output(mode_line, std::chrono::seconds(60))) << program.err();
    // SIGKILL cannot be caught, so the program has no chance to end its session in order, and the
    // next run on the same folders has something to report.
    ASSERT_EQ(::kill(program.pid, SIGKILL), 0);
  }
  {
    qv::test::BackgroundProcess program({QV_PROGRAM_PATH}, desktop.options, desktop.dir.path);
    ASSERT_TRUE(program.wait_for_output(mode_line, std::chrono::seconds(60))) << program.err();
    ::kill(program.pid, SIGTERM);
  }
  const auto records = crash_records(desktop.logs());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["type"], "unexpected_termination");
}

}  // namespace
