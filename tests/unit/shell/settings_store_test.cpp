/*
 * Exercises the JSON settings file through real files in a temporary folder: reading with
 * fallbacks, saving, refusing damaged files and use from several threads. Most checks go through a
 * SettingsStore and then look at the file itself or open a second store on the same folder, so
 * that a value held only in memory cannot pass. Failures come in two kinds: open, when the present
 * content cannot be used, and save, when the new content cannot be written. In both cases the
 * tests expect the old file to stay as it was. Error lines are caught by a sink that lives as long
 * as the test.
 */
#include "shell/settings_store.hpp"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/output.hpp"
#include "support/files.hpp"
#include "support/forked_child.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Collects the lines written to standard error while it lives.
struct ErrLines {
  // Guards lines while other threads may report. The tests read lines without it, so they must do
  // that only when no writer is running.
  std::mutex mutex;
  std::vector<std::string> lines;
  ErrLines() {
    set_line_sink([this](OutputStream stream, std::string_view line) {
      if (stream != OutputStream::err) return;
      std::lock_guard<std::mutex> held(mutex);
      lines.emplace_back(line);
    });
  }
  // The sink captured this object, so it must be gone before lines and mutex are destroyed.
  ~ErrLines() { set_line_sink({}); }
};

struct SettingsStoreTest : ::testing::Test {
  TempDir temp;
  // folder and file are initialised from the members above them, so the order of declaration
  // matters. err comes last and is therefore destroyed first, which removes the sink before the
  // temporary folder goes.
  fs::path folder = temp.path / "app";
  fs::path file = folder / "quentoriva-settings.json";
  ErrLines err;

  void SetUp() override { fs::create_directory(folder); }
  void store_file(const std::string& bytes) { write_file(file, bytes); }
  // ASSERT macros cannot be used in a function that returns a value. After a failed EXPECT the
  // helper therefore goes on with an empty text or a null Json, and the caller's comparison fails
  // as well.
  Json file_json() {
    auto bytes = read_file(file);
    EXPECT_TRUE(bytes.has_value());
    auto parsed = parse_json_strict(bytes.value_or(""));
    EXPECT_TRUE(parsed.has_value()) << bytes.value_or("");
    return parsed.value_or(Json());
  }
};

// Gives 0 when stat fails, which equals neither 0700 nor 0600, so a missing path fails the mode
// checks.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  // The mask drops the file type bits and keeps the permissions with the setuid, setgid and sticky
  // bits; a regular file with 0100600 becomes 0600.
  return info.st_mode & 07777;
}

TEST_F(SettingsStoreTest, MissingFileReadsAsDefaultsAndReadsWriteNothing) {
  SettingsStore store(folder);
  EXPECT_EQ(read_close_behavior(store), CloseBehavior::Ask);
  EXPECT_TRUE(read_bool_setting(store, autostart_minimized_key, true));
  EXPECT_FALSE(read_bool_setting(store, autostart_initialized_key, false));
  // Two layers: the outer result tells whether the store could be read, the inner optional whether
  // the key is there. A missing file is a successful read without a value.
  auto value = get_setting(store, "windows_push_device_id");
  ASSERT_TRUE(value.has_value());
  EXPECT_FALSE(value->has_value());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(err.lines.empty());
}

TEST_F(SettingsStoreTest, FirstSaveCreatesPrivateFolderAndFile) {
  // This folder does not exist yet, unlike the one the fixture creates, so the save has to create
  // it too.
  const fs::path fresh = temp.path / "new-folder";
  SettingsStore store(fresh);
  EXPECT_TRUE(write_bool_setting(store, autostart_initialized_key, true));

  // Only the owner may enter the folder or read the file; the modes are compared exactly, so a
  // looser default would fail.
  EXPECT_EQ(mode_of(fresh), 0700u);
  EXPECT_EQ(mode_of(fresh / "quentoriva-settings.json"), 0600u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fresh)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"quentoriva-settings.json"});  // no temporary file left
  auto parsed = parse_json_strict(read_file(fresh / "quentoriva-settings.json").value_or(""));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, Json::parse(R"({"autostart_initialized":true})"));
  EXPECT_TRUE(err.lines.empty());
}

TEST_F(SettingsStoreTest, WritesKeepOtherMembersAndReplaceValuesOfAnyType) {
  // Two known keys start with the wrong type, a string and a number, to show that a write replaces
  // them. The unknown member and the nested session must come through unchanged.
  store_file(R"({"windows_push_device_id":"{ABC}","windows_tabs_session_v1":{"activeId":"main","tabs":[1,2]},)"
             R"("unknown":[null,1.5],"autostart_minimized":"false","close_behavior":7})");
  {
    SettingsStore store(folder);
    EXPECT_TRUE(write_bool_setting(store, autostart_minimized_key, false));
    EXPECT_TRUE(write_close_behavior(store, CloseBehavior::Background));
    EXPECT_TRUE(write_bool_setting(store, autostart_initialized_key, true));
  }
  EXPECT_EQ(file_json(), Json::parse(R"({"windows_push_device_id":"{ABC}",)"
                                     R"("windows_tabs_session_v1":{"activeId":"main","tabs":[1,2]},)"
                                     R"("unknown":[null,1.5],"autostart_minimized":false,)"
                                     R"("close_behavior":"background","autostart_initialized":true})"));
  // The file was first made by the test helper, so this shows that saving over an existing file
  // ends with the private mode too.
  EXPECT_EQ(mode_of(file), 0600u);

  SettingsStore reopened(folder);  // as after a restart
  EXPECT_EQ(read_close_behavior(reopened), CloseBehavior::Background);
  // The fallback is the opposite of the stored value, so a read that missed the key would be
  // noticed; the next line does the same with false.
  EXPECT_FALSE(read_bool_setting(reopened, autostart_minimized_key, true));
  EXPECT_TRUE(read_bool_setting(reopened, autostart_initialized_key, false));
  EXPECT_TRUE(err.lines.empty());
}

TEST_F(SettingsStoreTest, CloseBehaviorIsReadByExactName) {
  struct Case {
    const char* stored;  // the member's JSON value; nullptr: no member
    CloseBehavior expected;
  };
  const Case cases[] = {
      {R"("quit")", CloseBehavior::Quit},   {R"("background")", CloseBehavior::Background},
      {R"("ask")", CloseBehavior::Ask},     {R"("Quit")", CloseBehavior::Ask},
      {R"("QUIT")", CloseBehavior::Ask},    {R"(" quit")", CloseBehavior::Ask},
      {R"("quit ")", CloseBehavior::Ask},   {R"("quit\u0000")", CloseBehavior::Ask},
      {R"("")", CloseBehavior::Ask},        {"1", CloseBehavior::Ask},
      {"true", CloseBehavior::Ask},         {"null", CloseBehavior::Ask},
      {R"(["quit"])", CloseBehavior::Ask},  {R"({"quit":true})", CloseBehavior::Ask},
      {nullptr, CloseBehavior::Ask},
  };
  for (const Case& c : cases) {
    // The value is pasted in as JSON text, so a row can hold a value of any type; nullptr gives an
    // empty object instead.
    store_file(c.stored ? std::string(R"({"close_behavior":)") + c.stored + "}" : std::string("{}"));
    SettingsStore store(folder);
    EXPECT_EQ(read_close_behavior(store), c.expected) << (c.stored ? c.stored : "(missing)");
  }
}

TEST_F(SettingsStoreTest, BoolSettingTakesOnlyJsonBooleans) {
  struct Case {
    const char* stored;
    bool fallback;
    bool expected;
  };
  // For values that are no booleans the fallback is set against a loose conversion: 0 with
  // fallback true must give true, and 1 with fallback false must give false.
  const Case cases[] = {
      {"false", true, false}, {"true", false, true},       {R"("false")", true, true}, {R"("true")", false, false},
      {"0", true, true},      {"1", false, false},         {"null", true, true},       {"[false]", true, true},
      {nullptr, true, true},  {nullptr, false, false},
  };
  for (const Case& c : cases) {
    store_file(c.stored ? std::string(R"({"autostart_minimized":)") + c.stored + "}" : std::string("{}"));
    SettingsStore store(folder);
    EXPECT_EQ(read_bool_setting(store, autostart_minimized_key, c.fallback), c.expected)
        << (c.stored ? c.stored : "(missing)") << " fallback " << c.fallback;
  }
}

TEST_F(SettingsStoreTest, CloseBehaviorRoundTripsThroughTheFile) {
  for (CloseBehavior behavior : {CloseBehavior::Quit, CloseBehavior::Background, CloseBehavior::Ask}) {
    SettingsStore store(folder);
    EXPECT_TRUE(write_close_behavior(store, behavior));
    EXPECT_EQ(read_close_behavior(store), behavior);
    // The first read could be answered from memory, so the name in the file is checked too, and
    // then a new store reads it.
    EXPECT_EQ(file_json().at("close_behavior"), std::string(close_behavior_name(behavior)));
    SettingsStore reopened(folder);
    EXPECT_EQ(read_close_behavior(reopened), behavior);
  }
  EXPECT_TRUE(err.lines.empty());
}

TEST_F(SettingsStoreTest, CorruptFileIsNeverReadAsEmptyNorOverwritten) {
  // Valid JSON that is not an object, such as an array or null, is refused like broken text. An
  // empty file is refused as well, whereas a missing one counts as having no settings.
  const std::string corrupt[] = {
      "not json",
      R"({"close_behavior":"quit","close_behavior":"quit"})",  // duplicate key
      R"(["close_behavior","quit"])",
      R"("quit")",
      "null",
      "",
      R"({"close_behavior":"quit")",                  // cut short
      R"({"close_behavior":"quit"} {})",              // trailing content
      "{\"windows_push_device_id\":\"\xff\"}",        // invalid UTF-8
  };
  for (const std::string& bytes : corrupt) {
    SCOPED_TRACE(bytes);
    store_file(bytes);
    // The catcher is shared by all rounds of the loop, so lines from the round before have to go.
    err.lines.clear();
    SettingsStore store(folder);

    EXPECT_EQ(read_close_behavior(store), CloseBehavior::Ask);
    EXPECT_TRUE(read_bool_setting(store, autostart_minimized_key, true));
    EXPECT_FALSE(read_bool_setting(store, autostart_minimized_key, false));
    // A bool write that cannot open the file fails without a line; the close behavior write below
    // does report it. A failed save, tested further down, gives a line for both.
    EXPECT_FALSE(write_bool_setting(store, autostart_initialized_key, true));
    EXPECT_TRUE(err.lines.empty());
    EXPECT_FALSE(write_close_behavior(store, CloseBehavior::Quit));
    EXPECT_EQ(err.lines, std::vector<std::string>{"QuenToriva: Einstellungen konnten nicht geöffnet werden."});

    auto set = set_setting(store, "windows_push_device_id", "x");
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().kind, SettingsFailureKind::open);
    EXPECT_FALSE(set.error().message.empty());
    // The change function must not run without a current value to work from: it would take the
    // unreadable file for one without the key and hand back a fresh list.
    bool called = false;
    auto updated = update_setting(store, "windows_push_snoozed_events", [&](const Json*) {
      called = true;
      return std::optional<Json>(Json::array());
    });
    EXPECT_FALSE(updated.has_value());
    EXPECT_FALSE(called);

    // Comparing the bytes also covers the content that cannot be parsed, which file_json could not
    // compare.
    EXPECT_EQ(read_file(file), bytes);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  }
}

TEST_F(SettingsStoreTest, RepairedFileIsReadAtTheNextOpen) {
  store_file("{broken");
  // One store is used before and after the repair, so an open failure must not be remembered. An
  // exception in a change, tested below, does block the store for good.
  SettingsStore store(folder);
  EXPECT_EQ(read_close_behavior(store), CloseBehavior::Ask);
  store_file(R"({"close_behavior":"quit","windows_push_device_id":"kept"})");
  EXPECT_EQ(read_close_behavior(store), CloseBehavior::Quit);
  // The write has to start from the repaired content; the device id that is still there afterwards
  // shows that it did.
  EXPECT_TRUE(write_bool_setting(store, autostart_minimized_key, false));
  EXPECT_EQ(file_json(), Json::parse(R"({"close_behavior":"quit","windows_push_device_id":"kept",)"
                                     R"("autostart_minimized":false})"));
}

TEST_F(SettingsStoreTest, UnreadableFileCountsAsUnopenable) {
  fs::create_directory(file);  // a folder where the file should be
  SettingsStore store(folder);
  EXPECT_TRUE(read_bool_setting(store, autostart_minimized_key, true));
  EXPECT_FALSE(write_close_behavior(store, CloseBehavior::Quit));
  EXPECT_EQ(err.lines, std::vector<std::string>{"QuenToriva: Einstellungen konnten nicht geöffnet werden."});
  EXPECT_TRUE(fs::is_directory(file));
}

// Whatever lies at the settings path instead of a small regular file is the open failure, at once,
// and is left as it is. Each case runs in a child: a reader that blocks or never ends fails it.
TEST_F(SettingsStoreTest, OnlyARegularFileOfAtMostFourMebibytesIsRead) {
  // Well-formed JSON with a valid close behavior, so its size is the only reason to refuse it: the
  // padding alone is 4194304 bytes and the rest takes it over the limit.
  const std::string padded = R"({"close_behavior":"quit","pad":")" + std::string(4 * 1024 * 1024, 'x') + "\"}";
  const fs::path fifo = temp.path / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path elsewhere = temp.path / "elsewhere.json";
  write_file(elsewhere, R"({"close_behavior":"background"})");
  struct Case {
    const char* what;
    // Returns void because ASSERT_EQ, used in the first row, leaves its function with a plain
    // return.
    std::function<void()> make;
    std::string expected;  // what the child reports of a get and a set
  };
  const std::string unreadable = "open Die Einstellungsdatei konnte nicht gelesen werden: keine gewöhnliche Datei";
  // Opening a FIFO that has no writer can block, and /dev/zero has no end, while /dev/null would
  // look like an empty file. The last row shows that a link as such is no obstacle: what counts is
  // what it leads to.
  const Case cases[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, unreadable + " / open"},
      {"link to a FIFO", [&] { fs::create_symlink(fifo, file); }, unreadable + " / open"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, unreadable + " / open"},
      {"link to /dev/null", [&] { fs::create_symlink("/dev/null", file); }, unreadable + " / open"},
      {"folder", [&] { fs::create_directory(file); }, unreadable + " / open"},
      {"larger than 4 MiB", [&] { write_file(file, padded); },
       "open Die Einstellungsdatei ist größer als 4 MiB. / open"},
      {"link to a settings file", [&] { fs::create_symlink(elsewhere, file); }, "\"background\" / saved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes a link itself and not its target, so the FIFO and the settings file outside the
    // folder remain for later rows.
    fs::remove_all(file);
    c.make();
    // symlink_status looks at the link and not at its target, so a link replaced by a regular file
    // would be noticed.
    const auto type_before = fs::symlink_status(file).type();
    const auto answer = test::run_in_child([this] {
      SettingsStore store(folder);
      const auto got = get_setting(store, close_behavior_key);
      // The report is the value as JSON, "none" for a missing key, or the failure kind and its
      // message. With the result of the set it reads, for the last row, "background" in quotes,
      // then a slash and saved.
      std::string report = got ? (*got ? (*got)->dump() : "none")
                               : (got.error().kind == SettingsFailureKind::open ? "open " : "save ") + got.error().message;
      const auto set = set_setting(store, autostart_minimized_key, Json(false));
      return report + " / " + (set ? "saved" : set.error().kind == SettingsFailureKind::open ? "open" : "save");
    });
    EXPECT_EQ(answer, c.expected);
    // Only refused rows are compared, since a successful save may put something else at the path.
    if (c.expected.ends_with("/ open")) {
      EXPECT_EQ(fs::symlink_status(file).type(), type_before);  // never replaced
    }
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  }
}

TEST_F(SettingsStoreTest, TwoThreadsWritingDifferentKeysLoseNothing) {
  constexpr int per_thread = 200;
  SettingsStore store(folder);
  // Both threads share one store but write under their own prefix, so each key has just one writer
  // and its final value is known.
  auto writer = [&store](std::string prefix) {
    for (int i = 0; i < per_thread; ++i) {
      // Even numbers go through the bool writer and odd ones through set_setting, so the two ways
      // in are mixed against each other.
      if (i % 2 == 0) {
        EXPECT_TRUE(write_bool_setting(store, prefix + std::to_string(i), true));
      } else {
        auto set = set_setting(store, prefix + std::to_string(i), Json(i));
        EXPECT_TRUE(set.has_value());
      }
    }
  };
  std::thread first(writer, "first-");
  std::thread second(writer, "second-");
  first.join();
  second.join();
  // Checked after both joins, when nothing can add a line any more.
  EXPECT_TRUE(err.lines.empty());

  SettingsStore reopened(folder);
  Json on_disk = file_json();
  // 200 keys from each thread make 400. A save built on an outdated copy would drop keys of the
  // other thread and leave fewer.
  EXPECT_EQ(on_disk.size(), 2u * per_thread);
  for (const char* prefix : {"first-", "second-"}) {
    for (int i = 0; i < per_thread; ++i) {
      const std::string key = prefix + std::to_string(i);
      auto value = get_setting(reopened, key);
      ASSERT_TRUE(value.has_value());
      ASSERT_TRUE(value->has_value()) << key;
      EXPECT_EQ(**value, i % 2 == 0 ? Json(true) : Json(i)) << key;
    }
  }
}

TEST_F(SettingsStoreTest, FailedSaveKeepsTheOldFileAndTheOldValue) {
  const std::string old_bytes = R"({"close_behavior":"ask","windows_push_device_id":"id"})";
  store_file(old_bytes);
  const fs::path temporary = file.string() + ".tmp";
  fs::create_directory(temporary);  // the temporary file cannot be created
  // Makes the folder non-empty, so that a plain remove cannot clear the way for the temporary
  // file.
  fs::create_directory(temporary / "inside");
  SettingsStore store(folder);

  EXPECT_FALSE(write_close_behavior(store, CloseBehavior::Quit));
  EXPECT_FALSE(write_bool_setting(store, autostart_minimized_key, false));
  ASSERT_EQ(err.lines.size(), 2u);
  EXPECT_TRUE(err.lines[0].starts_with("QuenToriva: Schließverhalten konnte nicht gespeichert werden: ")) << err.lines[0];
  // A reason has to follow the prefix. Its wording depends on the failed file operation, so only
  // its presence is checked.
  EXPECT_GT(err.lines[0].size(), std::string_view("QuenToriva: Schließverhalten konnte nicht gespeichert werden: ").size());
  EXPECT_TRUE(err.lines[1].starts_with("QuenToriva: Einstellung konnte nicht gespeichert werden: ")) << err.lines[1];
  auto set = set_setting(store, "windows_push_device_id", "other");
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().kind, SettingsFailureKind::save);

  EXPECT_EQ(read_file(file), old_bytes);
  // What was not saved is not seen either.
  EXPECT_EQ(read_close_behavior(store), CloseBehavior::Ask);
  // The refused write wanted false, so getting the fallback true shows that the key is still
  // absent in memory.
  EXPECT_TRUE(read_bool_setting(store, autostart_minimized_key, true));
  EXPECT_EQ(get_setting(store, "windows_push_device_id").value(), std::optional<Json>(Json("id")));

  // Once the way is free again (a leftover temporary file does not block it), saves work.
  fs::remove_all(temporary);
  // A regular file in this place, unlike the folder before, must not stop a save, and it is gone
  // once the save has succeeded.
  write_file(temporary, "leftover");
  err.lines.clear();
  EXPECT_TRUE(write_close_behavior(store, CloseBehavior::Quit));
  EXPECT_TRUE(err.lines.empty());
  EXPECT_EQ(file_json(), Json::parse(R"({"close_behavior":"quit","windows_push_device_id":"id"})"));
  EXPECT_FALSE(fs::exists(temporary));
}

// The writer keeps to the reader's limit: a file of exactly 4 MiB is written and read back; one
// byte more is refused as a failed save, and the old file and its values stay.
TEST_F(SettingsStoreTest, NeverWritesAFileTheReaderRefuses) {
  SettingsStore store(folder);
  ASSERT_TRUE(set_setting(store, "pad", Json(std::string())).has_value());
  // Measured with an empty string, so the sum does not depend on how the file is laid out. Each x
  // then adds exactly one byte, because it needs no escape in JSON.
  const std::size_t overhead = fs::file_size(file);
  const std::size_t limit = 4 * 1024 * 1024;
  const std::string fitting(limit - overhead, 'x');
  ASSERT_TRUE(set_setting(store, "pad", Json(fitting)).has_value());
  ASSERT_EQ(fs::file_size(file), limit);
  SettingsStore reopened(folder);
  // A new store has to take the content from disk, so this proves that the reader accepts a file
  // of exactly the limit.
  EXPECT_EQ(get_setting(reopened, "pad").value(), std::optional<Json>(fitting));

  const std::string old_bytes = read_file(file).value();
  struct Case {
    const char* what;
    std::function<SettingsResult<void>()> write;
  };
  const Case cases[] = {
      {"a longer value", [&] { return set_setting(store, "pad", Json(fitting + "x")); }},
      {"a new key", [&] { return set_setting(store, "b", Json(true)); }},
      {"an update", [&]() -> SettingsResult<void> {
         // update_setting yields a bool on success, so its result is turned into one without a
         // value to fit the same function type as the other rows.
         auto updated = update_setting(store, "pad", [&](const Json*) { return std::optional<Json>(fitting + "y"); });
         if (!updated) return std::unexpected(updated.error());
         return {};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto written = c.write();
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, SettingsFailureKind::save);
    EXPECT_EQ(written.error().message, "Die Einstellungsdatei wäre größer als 4 MiB.");
    EXPECT_EQ(read_file(file), old_bytes);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    // The longer value must not linger in memory after the refusal, and the key b from the second
    // row must not appear.
    EXPECT_EQ(get_setting(store, "pad").value(), std::optional<Json>(fitting));
    EXPECT_EQ(get_setting(store, "b").value(), std::nullopt);
  }
  err.lines.clear();
  // The file is already full, so even this short new member takes it over the limit.
  EXPECT_FALSE(write_close_behavior(store, CloseBehavior::Quit));
  EXPECT_EQ(err.lines, std::vector<std::string>{
                           "QuenToriva: Schließverhalten konnte nicht gespeichert werden: Die Einstellungsdatei wäre "
                           "größer als 4 MiB."});
}

TEST_F(SettingsStoreTest, UpdateSeesTheCurrentValueAndSavesOnlyWhenAsked) {
  SettingsStore store(folder);
  std::vector<std::optional<Json>> seen;
  // Appends the current length: no value gives [0], and [0] gives [0,1]. Recording the argument
  // first shows what the store handed in on each call.
  auto append = [&](const Json* current) -> std::optional<Json> {
    seen.push_back(current ? std::optional<Json>(*current) : std::nullopt);
    Json list = current && current->is_array() ? *current : Json::array();
    list.push_back(list.size());
    return list;
  };
  // Comparing the result with true demands both success and that something was saved; a failure
  // would not be equal.
  EXPECT_EQ(update_setting(store, "windows_push_snoozed_events", append), true);
  EXPECT_EQ(update_setting(store, "windows_push_snoozed_events", append), true);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].has_value());
  EXPECT_EQ(seen[1], std::optional<Json>(Json::parse("[0]")));
  const auto saved = read_file(file);
  EXPECT_EQ(file_json(), Json::parse(R"({"windows_push_snoozed_events":[0,1]})"));

  // Returning nullopt asks for no change. That is a success with the value false, not a failure,
  // and the bytes on disk stay the same.
  auto unchanged = update_setting(store, "windows_push_snoozed_events",
                                  [](const Json*) -> std::optional<Json> { return std::nullopt; });
  EXPECT_EQ(unchanged, false);
  EXPECT_EQ(read_file(file), saved);
}

// A save held in the middle (where its fsync would be) holds no read: reads see what was saved
// before, then what the held save wrote once it ends.
TEST_F(SettingsStoreTest, AReadNeverWaitsForASaveInProgress) {
  std::mutex mutex;
  std::condition_variable changed;
  // All three flags are guarded by mutex. hold arms the hook, entered tells the test that the save
  // has reached it, and released lets the save go on.
  bool hold = false, entered = false, released = false;
  SettingsStoreOptions options;
  // Called during a save. The first save passes through because hold is still false. Waiting gives
  // the mutex back, which is what allows release to set the flag.
  options.before_save = [&] {
    std::unique_lock<std::mutex> held(mutex);
    if (!hold) return;
    entered = true;
    changed.notify_all();
    changed.wait(held, [&] { return released; });
  };
  SettingsStore store(folder, std::move(options));
  ASSERT_TRUE(set_setting(store, close_behavior_key, Json("quit")).has_value());
  {
    std::lock_guard<std::mutex> held(mutex);
    hold = true;
  }
  auto release = [&] {
    std::lock_guard<std::mutex> held(mutex);
    released = true;
    changed.notify_all();
  };
  std::thread writer([&] { EXPECT_TRUE(write_bool_setting(store, autostart_minimized_key, false).has_value()); });
  {
    std::unique_lock<std::mutex> held(mutex);
    // Reads are started only once the save is known to be in the hook; otherwise they might simply
    // run before it and prove nothing.
    ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(30), [&] { return entered; }));
  }

  // Run on another thread so that a read that blocks ends in a timed-out wait and not in a hanging
  // test.
  auto reads = std::async(std::launch::async, [&] {
    return std::pair(read_close_behavior(store), read_bool_setting(store, autostart_minimized_key, true));
  });
  const bool answered = reads.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Releasing and joining come before the assertion, because a failed ASSERT returns at once:
  // destroying a thread that is still joinable ends the process, and the future's destructor would
  // wait for a blocked read.
  release();
  writer.join();
  ASSERT_TRUE(answered) << "a read waited for the held save";
  // true is the fallback, so the value false of the held save was not yet visible. After the join
  // the same read gives false.
  EXPECT_EQ(reads.get(), std::pair(CloseBehavior::Quit, true));
  EXPECT_FALSE(read_bool_setting(store, autostart_minimized_key, true));
  EXPECT_EQ(file_json(), Json::parse(R"({"autostart_minimized":false,"close_behavior":"quit"})"));
}

// A change that fails with an exception blocks the store, reads included.
TEST_F(SettingsStoreTest, AChangeThatThrowsBlocksReadsAndWrites) {
  SettingsStore store(folder);
  ASSERT_TRUE(set_setting(store, close_behavior_key, Json("quit")).has_value());
  // The exception reaches the caller unchanged; the calls below then find the store blocked.
  EXPECT_THROW(update_setting(store, "x", [](const Json*) -> std::optional<Json> { throw std::runtime_error("kaputt"); }),
               std::runtime_error);
  auto read = get_setting(store, close_behavior_key);
  auto written = set_setting(store, "y", Json(1));
  // A null pointer stands for a call that succeeded against expectation, and the assertion stops
  // before it is dereferenced.
  for (const SettingsFailure* failure : {read ? nullptr : &read.error(), written ? nullptr : &written.error()}) {
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind, SettingsFailureKind::open);
    EXPECT_EQ(failure->message, "Die Einstellungen sind nach einem Fehler gesperrt.");
  }
  // The file still says quit, yet a blocked store answers with the default, as with any other open
  // failure.
  EXPECT_EQ(read_close_behavior(store), CloseBehavior::Ask);
}

TEST(SettingsStoreWithoutFolder, EveryOpenFailsWithTheFolderError) {
  ErrLines err;
  SettingsStore store;
  EXPECT_EQ(get_setting(store, "close_behavior").error().kind, SettingsFailureKind::open);
  EXPECT_FALSE(write_close_behavior(store, CloseBehavior::Quit));
  EXPECT_EQ(err.lines, std::vector<std::string>{"QuenToriva: Einstellungen konnten nicht geöffnet werden."});

  // The error handed in takes the place of a folder, and its message comes back from later reads.
  open_settings_store(store, qv::fail(qv::ErrorKind::not_found, "kein Ordner"));
  EXPECT_EQ(get_setting(store, "close_behavior").error().message, "kein Ordner");

  TempDir temp;
  // Opening the same store again with a real folder replaces the earlier error, so that failure is
  // not final.
  open_settings_store(store, temp.path);
  EXPECT_TRUE(write_close_behavior(store, CloseBehavior::Background));
  EXPECT_EQ(read_close_behavior(store), CloseBehavior::Background);
  EXPECT_TRUE(fs::exists(temp.path / "quentoriva-settings.json"));
}

TEST(CloseBehaviorNames, StoredNamesAndExactParsing) {
  EXPECT_EQ(close_behavior_name(CloseBehavior::Ask), "ask");
  EXPECT_EQ(close_behavior_name(CloseBehavior::Background), "background");
  EXPECT_EQ(close_behavior_name(CloseBehavior::Quit), "quit");
  EXPECT_EQ(parse_close_behavior("background"), CloseBehavior::Background);
  // Parsing is exact about case, and an unknown name gives nullopt; falling back to Ask is left to
  // the reading function.
  EXPECT_EQ(parse_close_behavior("Background"), std::nullopt);
  EXPECT_EQ(parse_close_behavior(""), std::nullopt);
}

}  // namespace
}  // namespace qv
