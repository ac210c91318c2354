// The log folder and the session file.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "base/background_writer.hpp"
#include "base/json.hpp"
#include "diagnostics/context.hpp"
#include "diagnostics/init.hpp"
#include "diagnostics/session_file.hpp"
#include "diagnostics/crash_log.hpp"
#include "support/files.hpp"
#include "support/forked_child.hpp"
#include "support/held_writer.hpp"

namespace fs = std::filesystem;
using namespace qv;
using qv::test::read_file;
using qv::test::TempDir;
using qv::test::write_file;

namespace {

LogFolderInputs inputs_in(const fs::path& base) {
  LogFolderInputs inputs;
  inputs.local_data_folder = [base]() -> std::expected<fs::path, qv::Error> { return base; };
  return inputs;
}

std::vector<Json> crash_lines(const fs::path& folder) {
  std::vector<Json> lines;
  const auto text = read_file(folder / "QuenToriva-crash.log");
  if (!text) return lines;
  std::size_t start = 0;
  while (start < text->size()) {
    const auto end = text->find('\n', start);
    lines.push_back(*parse_json_strict(text->substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

const std::string running_file =
    "{\n  \"sessionId\": \"0b7c7e5e-1111-4222-8333-444455556666\",\n  \"status\": \"running\",\n"
    "  \"appVersion\": \"0.1.9\",\n  \"startedAtUnixMs\": 1000,\n  \"lastSeenUnixMs\": 2000,\n"
    "  \"lastPath\": \"/postfach/\"\n}";

TEST(SessionFile, IsWrittenByteForByteInItsLayout) {
  const SessionState state{"0b7c7e5e-1111-4222-8333-444455556666", "running", "0.1.9", 1000, 2000, "/postfach/"};
  EXPECT_EQ(encode_session_state(state), running_file);
  EXPECT_EQ(decode_session_state(running_file), state);
}

TEST(SessionFile, DecodeTable) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"sessionId":"a","status":"running","appVersion":"v","startedAtUnixMs":1,"lastSeenUnixMs":2,"lastPath":"/"})", true},
      {R"({"sessionId":"a","status":"running","appVersion":"v","startedAtUnixMs":1,"lastSeenUnixMs":2,"lastPath":"/","x":[]})", true},
      {R"({"sessionId":"a","status":"running","appVersion":"v","startedAtUnixMs":1,"lastSeenUnixMs":2})", false},
      {R"({"sessionId":"a","status":"running","appVersion":"v","startedAtUnixMs":-1,"lastSeenUnixMs":2,"lastPath":"/"})", false},
      {R"({"sessionId":"a","status":"running","appVersion":"v","startedAtUnixMs":1.5,"lastSeenUnixMs":2,"lastPath":"/"})", false},
      {R"({"sessionId":"a","status":"running","appVersion":"v","startedAtUnixMs":18446744073709551616,"lastSeenUnixMs":2,"lastPath":"/"})", false},
      {R"({"sessionId":"a","status":"running","appVersion":"v","startedAtUnixMs":18446744073709551615,"lastSeenUnixMs":2,"lastPath":"/"})", true},
      {R"({"sessionId":"a","status":"running","status":"clean","appVersion":"v","startedAtUnixMs":1,"lastSeenUnixMs":2,"lastPath":"/"})", false},
      {R"({"sessionId":1,"status":"running","appVersion":"v","startedAtUnixMs":1,"lastSeenUnixMs":2,"lastPath":"/"})", false},
      {R"([1,2])", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_session_state(c.text).has_value(), c.accepted) << c.text;
}

TEST(SessionFile, FirstStartWritesARunningRecordAndNoCrashLine) {
  TempDir dir;
  DiagnosticsContext context;
  ASSERT_TRUE(init_diagnostics(context, inputs_in(dir.path)));
  const fs::path logs = dir.path / "logs";
  const auto state = decode_session_state(*read_file(logs / "QuenToriva-session.json"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, "running");
  EXPECT_EQ(state->last_path, "/");
  EXPECT_EQ(state->session_id.size(), 36u);
  EXPECT_EQ(state->started_at_unix_ms, state->last_seen_unix_ms);
  EXPECT_FALSE(fs::exists(logs / "QuenToriva-crash.log"));
  EXPECT_FALSE(context.previous_session_unexpected);
  EXPECT_FALSE(fs::exists(logs / "QuenToriva-session.json.tmp"));
}

TEST(SessionFile, ARunningFileLeftBehindGivesExactlyOneRecord) {
  TempDir dir;
  fs::create_directories(dir.path / "logs");
  write_file(dir.path / "logs" / "QuenToriva-session.json", running_file);
  DiagnosticsContext context;
  ASSERT_TRUE(init_diagnostics(context, inputs_in(dir.path)));
  EXPECT_TRUE(context.previous_session_unexpected);
  const auto lines = crash_lines(dir.path / "logs");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["type"], "unexpected_termination");
  EXPECT_EQ(lines[0]["nativeAppVersion"], "0.2.0");
  EXPECT_EQ(dump_json(lines[0]["previousSession"]),
            R"({"appVersion":"0.1.9","lastPath":"/postfach/","lastSeenUnixMs":2000,)"
            R"("sessionId":"0b7c7e5e-1111-4222-8333-444455556666","startedAtUnixMs":1000})");
  EXPECT_NE(decode_session_state(*read_file(dir.path / "logs" / "QuenToriva-session.json"))->session_id,
            "0b7c7e5e-1111-4222-8333-444455556666");
}

TEST(SessionFile, TheStartDropsLogRecordsCutOffByAKill) {
  TempDir dir;
  const fs::path logs = dir.path / "logs";
  fs::create_directories(logs);
  write_file(logs / "QuenToriva-crash.log", "{\"a\":1}\n{\"cut");
  write_file(logs / "QuenToriva-performance.log", "{\"lcp\":1}\n{\"lc");
  DiagnosticsContext context;
  ASSERT_TRUE(init_diagnostics(context, inputs_in(dir.path)));
  EXPECT_EQ(read_file(logs / "QuenToriva-crash.log"), "{\"a\":1}\n");
  EXPECT_EQ(read_file(logs / "QuenToriva-performance.log"), "{\"lcp\":1}\n");
}

TEST(SessionFile, OtherStatusesAndBrokenFilesGiveNoRecord) {
  for (const std::string& previous : {std::string(R"({"status":"clean"})"), running_file.substr(0, 40),
                                     [] {
                                       std::string s = running_file;
                                       s.replace(s.find("running"), 7, "Running");
                                       return s;
                                     }()}) {
    TempDir dir;
    fs::create_directories(dir.path / "logs");
    write_file(dir.path / "logs" / "QuenToriva-session.json", previous);
    DiagnosticsContext context;
    ASSERT_TRUE(init_diagnostics(context, inputs_in(dir.path)));
    EXPECT_FALSE(context.previous_session_unexpected) << previous;
    EXPECT_TRUE(crash_lines(dir.path / "logs").empty());
  }
}

TEST(SessionFile, ATemporaryCopyThatCannotBeWrittenLeavesTheOldFile) {
  TempDir dir;
  DiagnosticsContext context;
  ASSERT_TRUE(init_diagnostics(context, inputs_in(dir.path)));
  const fs::path logs = dir.path / "logs";
  const auto before = read_file(logs / "QuenToriva-session.json");
  fs::create_directories(logs / "QuenToriva-session.json.tmp" / "in-the-way");
  const auto written = update_session_path(context, "/aufgaben/");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Der QuenToriva-Sitzungsstatus konnte nicht geschrieben werden: "));
  EXPECT_EQ(read_file(logs / "QuenToriva-session.json"), before);
}

TEST(SessionFile, ReportedPaths) {
  struct Case {
    std::optional<std::string> reported;
    std::string stored;
  };
  const std::string long_path = "/" + std::string(509, 'a') + "äb";  // "ä" spans bytes 511 and 512
  const Case cases[] = {
      {std::nullopt, "/"},
      {"", "/"},
      {"postfach", "/"},
      {"//fremd", "//fremd"},
      {"/suche/?token=geheim", "/suche/"},
      {"/seite#abschnitt", "/seite"},
      {"?nur=anfrage", "/"},
      {"/" + std::string(599, 'x'), "/" + std::string(511, 'x') + "…"},
      {long_path, "/" + std::string(509, 'a') + "ä…"},
      {"/" + std::string(509, 'a') + "xä", "/" + std::string(509, 'a') + "x…"},
  };
  TempDir dir;
  DiagnosticsContext context;
  ASSERT_TRUE(init_diagnostics(context, inputs_in(dir.path)));
  for (const auto& c : cases) {
    ASSERT_TRUE(update_session_path(context, c.reported ? std::optional<std::string_view>(*c.reported) : std::nullopt));
    const auto state = decode_session_state(*read_file(dir.path / "logs" / "QuenToriva-session.json"));
    EXPECT_EQ(state->last_path, c.stored) << c.reported.value_or("(none)");
  }
}

TEST(SessionFile, ARouteBeforeTheFolderExistsIsRefused) {
  DiagnosticsContext context;
  const auto result = update_session_path(context, "/x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Die QuenToriva-Diagnosesitzung wurde noch nicht initialisiert.");
}

TEST(SessionFile, ACleanExitRemovesTheFileOrLeavesItClean) {
  TempDir dir;
  DiagnosticsContext context;
  ASSERT_TRUE(init_diagnostics(context, inputs_in(dir.path)));
  mark_session_clean(context);
  EXPECT_FALSE(fs::exists(dir.path / "logs" / "QuenToriva-session.json"));

  // When the file cannot be deleted (its folder is read-only for a non-root user) it says "clean";
  // root may delete anyway, so only the outcome "gone or clean" is checked there.
  TempDir second;
  DiagnosticsContext again;
  ASSERT_TRUE(init_diagnostics(again, inputs_in(second.path)));
  mark_session_clean(again);
  const auto left = read_file(second.path / "logs" / "QuenToriva-session.json");
  if (left) {
    EXPECT_EQ(decode_session_state(*left)->status, "clean");
  }
}

// A stale temporary, or a link in its place, is replaced and never followed; what it pointed at stays.
TEST(SessionFile, ALinkOrAStaleCopyAtTheTemporaryNameIsReplacedNotFollowed) {
  TempDir dir;
  DiagnosticsContext context;
  ASSERT_TRUE(init_diagnostics(context, inputs_in(dir.path)));
  const fs::path logs = dir.path / "logs";
  const fs::path temporary = logs / "QuenToriva-session.json.tmp";
  const fs::path elsewhere = dir.path / "elsewhere.txt";
  write_file(elsewhere, "nicht anfassen");
  struct Case {
    const char* name;
    std::function<void()> place;
  };
  const Case cases[] = {
      {"link to a file", [&] { fs::create_symlink(elsewhere, temporary); }},
      {"link to nothing", [&] { fs::create_symlink(dir.path / "missing", temporary); }},
      {"stale copy", [&] { write_file(temporary, "{\"halb"); }},
  };
  for (const auto& c : cases) {
    c.place();
    const std::string path = std::string("/") + c.name;
    ASSERT_TRUE(update_session_path(context, path)) << c.name;
    EXPECT_EQ(decode_session_state(*read_file(logs / "QuenToriva-session.json"))->last_path, path);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary))) << c.name;
    EXPECT_EQ(read_file(elsewhere), "nicht anfassen");
    EXPECT_FALSE(fs::exists(dir.path / "missing"));
  }
}

// A disk that takes no more bytes (here a file size limit of 0 in a child process) fails the write
// and leaves no empty temporary behind; the session file keeps its record.
TEST(SessionFile, AFullDiskLeavesNoTemporaryBehind) {
  TempDir dir;
  DiagnosticsContext context;
  ASSERT_TRUE(init_diagnostics(context, inputs_in(dir.path)));
  const fs::path logs = dir.path / "logs";
  const auto before = read_file(logs / "QuenToriva-session.json");
  const auto outcome = qv::test::run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_FSIZE, &none) != 0) return std::string("no limit");
    const auto written = update_session_path(context, "/voll/");
    return written ? std::string("written") : written.error();
  });
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->starts_with("Der QuenToriva-Sitzungsstatus konnte nicht geschrieben werden: ")) << *outcome;
  EXPECT_FALSE(fs::exists(fs::symlink_status(logs / "QuenToriva-session.json.tmp")));
  EXPECT_EQ(read_file(logs / "QuenToriva-session.json"), before);
}
// With a file writer, an update returns at once; the write that follows stores the newest record.
TEST(SessionFile, UpdatesThroughTheWriterWaitForNoWriteAndTheNewestWins) {
  TempDir dir;
  DiagnosticsContext context;
  ASSERT_TRUE(init_diagnostics(context, inputs_in(dir.path)));
  const fs::path file = dir.path / "logs" / "QuenToriva-session.json";
  qv::test::HeldWriter held;
  BackgroundWriter writer(held.options());
  context.file_writer = &writer;
  ASSERT_TRUE(update_session_path(context, "/eins/"));
  EXPECT_TRUE(held.wait_until_entered());
  ASSERT_TRUE(update_session_path(context, "/zwei/"));
  ASSERT_TRUE(update_session_path(context, "/drei/"));
  EXPECT_EQ(decode_session_state(*read_file(file))->last_path, "/");
  held.release();
  wait_for_writes(writer);
  EXPECT_EQ(decode_session_state(*read_file(file))->last_path, "/drei/");
}

// The exit's clean mark wins over an update still waiting in the writer: the file stays gone.
TEST(SessionFile, AnUpdateWaitingAtTheExitDoesNotBringTheFileBack) {
  TempDir dir;
  DiagnosticsContext context;
  ASSERT_TRUE(init_diagnostics(context, inputs_in(dir.path)));
  qv::test::HeldWriter held;
  BackgroundWriter writer(held.options());
  context.file_writer = &writer;
  ASSERT_TRUE(update_session_path(context, "/eins/"));
  EXPECT_TRUE(held.wait_until_entered());
  ASSERT_TRUE(update_session_path(context, "/zwei/"));
  mark_session_clean(context);
  EXPECT_FALSE(fs::exists(dir.path / "logs" / "QuenToriva-session.json"));
  held.release();
  finish_writes(writer);
  EXPECT_FALSE(fs::exists(dir.path / "logs" / "QuenToriva-session.json"));
  EXPECT_FALSE(fs::exists(dir.path / "logs" / "QuenToriva-session.json.tmp"));
}

// A record the file holds already is not written again (the file's text is left as it is).
TEST(SessionFile, AnUnchangedRecordIsNotWritten) {
  TempDir dir;
  DiagnosticsContext context;
  ASSERT_TRUE(init_diagnostics(context, inputs_in(dir.path)));
  const fs::path file = dir.path / "logs" / "QuenToriva-session.json";
  write_file(file, "unverändert");
  ASSERT_TRUE(change_session_record(context, [](SessionState&) {}));
  EXPECT_EQ(read_file(file), "unverändert");
  ASSERT_TRUE(change_session_record(context, [](SessionState& state) { state.last_path = "/neu/"; }));
  EXPECT_EQ(decode_session_state(*read_file(file))->last_path, "/neu/");
}

TEST(LogFolder, ResolutionTable) {
  TempDir dir;
  const fs::path local = dir.path / "local";
  struct Case {
    std::optional<std::string> family;
    std::optional<fs::path> local_app_data;
    fs::path expected;
  };
  const Case cases[] = {
      {"QuenToriva_abc", dir.path / "lad", dir.path / "lad" / "Packages" / "QuenToriva_abc" / "LocalState" / "logs"},
      {" \t", dir.path / "lad", local / "logs"},
      {"QuenToriva_abc", std::nullopt, local / "logs"},
      {std::nullopt, dir.path / "lad", local / "logs"},
      {"QuenToriva_abc", fs::path("relative"), local / "logs"},
  };
  for (const auto& c : cases) {
    LogFolderInputs inputs = inputs_in(local);
    inputs.package_family_name = c.family;
    inputs.local_app_data = c.local_app_data;
    const auto folder = resolve_log_directory(inputs);
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, c.expected);
    EXPECT_TRUE(fs::is_directory(*folder));
  }
}

TEST(LogFolder, FailuresNameTheirCause) {
  TempDir dir;
  LogFolderInputs missing;
  missing.local_data_folder = []() -> std::expected<fs::path, qv::Error> { return fail(ErrorKind::not_found, "weg"); };
  EXPECT_EQ(resolve_log_directory(missing).error().message,
            "Das lokale QuenToriva-Diagnoseverzeichnis ist nicht verfügbar: weg");
  EXPECT_EQ(resolve_log_directory(missing).error().kind, ErrorKind::not_found);  // the folder's own kind
  write_file(dir.path / "file", "");
  const auto blocked = resolve_log_directory(inputs_in(dir.path / "file"));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(
      blocked.error().message.starts_with("Das lokale QuenToriva-Diagnoseverzeichnis konnte nicht angelegt werden: "));
  EXPECT_EQ(blocked.error().kind, ErrorKind::io);
  DiagnosticsContext context;
  EXPECT_FALSE(init_diagnostics(context, missing));
  EXPECT_EQ(context.log_directory(), nullptr);
  EXPECT_EQ(context.current_session(), nullptr);
}

TEST(UnixMillis, ClampsBeforeTheEpoch) {
  using namespace std::chrono;
  EXPECT_EQ(unix_millis_from(system_clock::time_point(seconds(-5))), 0u);
  EXPECT_EQ(unix_millis_from(system_clock::time_point(milliseconds(1234))), 1234u);
}

}  // namespace
