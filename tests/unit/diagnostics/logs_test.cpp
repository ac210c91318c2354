// The rotating appender, the crash log and the page reports' sanitiser.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "base/json.hpp"
#include "diagnostics/context.hpp"
#include "diagnostics/crash_log.hpp"
#include "diagnostics/performance_log.hpp"
#include "diagnostics/sanitiser.hpp"
#include "diagnostics/status.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
using namespace qv;
using qv::test::read_file;
using qv::test::TempDir;
using qv::test::write_file;

namespace {

std::string line_of(std::size_t bytes) { return std::string(bytes - 1, 'x') + "\n"; }

TEST(RotatingLog, ExactlyTheLimitStaysAndOneMoreByteRotates) {
  for (const std::size_t line : {152u, 153u}) {
    TempDir dir;
    write_file(dir.path / "QuenToriva-crash.log", line_of(2'097'000));
    write_file(dir.path / "QuenToriva-crash.1.log", "previous");
    ASSERT_TRUE(append_log_line(crash_log(), dir.path, line_of(line)));
    if (line == 152) {
      EXPECT_EQ(fs::file_size(dir.path / "QuenToriva-crash.log"), 2'097'152u);
      EXPECT_EQ(read_file(dir.path / "QuenToriva-crash.1.log"), "previous");
    } else {
      EXPECT_EQ(read_file(dir.path / "QuenToriva-crash.log"), line_of(153));
      EXPECT_EQ(fs::file_size(dir.path / "QuenToriva-crash.1.log"), 2'097'000u);
      EXPECT_EQ(read_file(dir.path / "QuenToriva-crash.2.log"), "previous");
    }
  }
}

TEST(RotatingLog, AFailedRotationStepDropsTheLineWithItsMessage) {
  TempDir dir;
  write_file(dir.path / "QuenToriva-performance.log", line_of(2'097'100));
  write_file(dir.path / "QuenToriva-performance.1.log", "one");
  fs::create_directories(dir.path / "QuenToriva-performance.2.log" / "not-empty");
  const auto result = append_log_line(performance_log(), dir.path, line_of(100));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Das älteste QuenToriva-Performance-Log konnte nicht entfernt werden: "));
  EXPECT_EQ(fs::file_size(dir.path / "QuenToriva-performance.log"), 2'097'100u);
  EXPECT_EQ(read_file(dir.path / "QuenToriva-performance.1.log"), "one");
}

TEST(RotatingLog, ARecordCutOffByAKillIsDroppedBeforeTheNextAppend) {
  struct Case {
    std::string before;
    std::string after;
  };
  const std::string big(5000, 'b');
  const Case cases[] = {
      {"{\"a\":1}\n{\"b\":", "{\"a\":1}\n{}\n"},
      {"{\"cut", "{}\n"},
      {"{\"a\":1}\n" + big, "{\"a\":1}\n{}\n"},  // the last line end lies more than a block back
      {"{\"a\":1}\n", "{\"a\":1}\n{}\n"},
      {"", "{}\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.path / "QuenToriva-crash.log", c.before);
    ASSERT_TRUE(append_log_line(crash_log(), dir.path, "{}\n"));
    EXPECT_EQ(read_file(dir.path / "QuenToriva-crash.log"), c.after) << c.before.substr(0, 20);
  }
}

TEST(RotatingLog, ACutOffRecordDoesNotCountTowardsTheRotation) {
  TempDir dir;
  // Whole lines up to 2'097'000 bytes, then 100 bytes of a record cut off.
  write_file(dir.path / "QuenToriva-crash.log", std::string(2'096'999, 'a') + "\n" + std::string(100, 'c'));
  ASSERT_TRUE(append_log_line(crash_log(), dir.path, line_of(152)));
  EXPECT_EQ(fs::file_size(dir.path / "QuenToriva-crash.log"), 2'097'152u);
  EXPECT_FALSE(fs::exists(dir.path / "QuenToriva-crash.1.log"));
}

TEST(CrashLog, EightThreadsAppendWholeLinesOnly) {
  TempDir dir;
  DiagnosticsContext context;
  context.set_log_directory(dir.path);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&context, t] {
      for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(append_crash_record(context, Json{{"thread", t}, {"i", i}, {"pad", std::string(900, 'p')}}));
      }
    });
  }
  threads.clear();
  const auto text = *read_file(dir.path / "QuenToriva-crash.log");
  std::size_t lines = 0;
  for (std::size_t start = 0; start < text.size(); ++lines) {
    const auto end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const auto record = parse_json_strict(text.substr(start, end - start));
    ASSERT_TRUE(record) << "line " << lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 1600u);
}

TEST(CrashLog, DeletingTheLogsWaitsForAnAppendInProgress) {
  TempDir dir;
  DiagnosticsContext context;
  context.set_log_directory(dir.path);
  ASSERT_TRUE(append_crash_record(context, Json::object()));
  std::future<std::expected<std::uint64_t, std::string>> deleted;
  {
    // An append holds the lock from its size test to the end of its write.
    std::lock_guard appending(crash_log().mutex);
    deleted = std::async(std::launch::async, [&] { return delete_diagnostics_files(context); });
    EXPECT_EQ(deleted.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_TRUE(fs::exists(dir.path / "QuenToriva-crash.log"));
  }
  EXPECT_EQ(deleted.get(), 1u);
  EXPECT_FALSE(fs::exists(dir.path / "QuenToriva-crash.log"));
}

TEST(CrashLog, WithoutAFolderNothingIsWritten) {
  DiagnosticsContext context;
  EXPECT_EQ(append_crash_record(context, Json::object()).error(),
            "Das QuenToriva-Diagnoseverzeichnis wurde noch nicht initialisiert.");
}

Json nested(int levels, Json leaf) {
  for (int i = 0; i < levels; ++i) leaf = Json{{"k", leaf}};
  return leaf;
}

TEST(Sanitiser, DepthIsCutBelowFive) {
  EXPECT_EQ(sanitize_crash_value(nested(5, 7), std::nullopt, 0), nested(5, 7));
  EXPECT_EQ(sanitize_crash_value(nested(6, 7), std::nullopt, 0), nested(6, "[gekürzt]"));
  EXPECT_EQ(sanitize_crash_value(nested(6, Json::array({1})), std::nullopt, 0), nested(6, "[gekürzt]"));
}

TEST(Sanitiser, SecretKeysAreDropped) {
  const Json report{{"Authorization", "x"}, {"csrfToken", "x"},  {"user_password", "x"}, {"secretKey", "x"},
                    {"formData", "x"},      {"Passwörter", "y"}, {"message", "m"}};
  EXPECT_EQ(sanitize_crash_value(report, std::nullopt, 0), (Json{{"Passwörter", "y"}, {"message", "m"}}));
}

TEST(Sanitiser, LooksAtSixtyFourKeysInByteOrder) {
  Json report = Json::object();
  for (int i = 0; i < 70; ++i) report["k" + std::string(i < 10 ? "0" : "") + std::to_string(i)] = i;
  report["A"] = 1;
  report["a"] = 2;
  report["apassword"] = 3;  // dropped, yet one of the 64
  const Json kept = sanitize_crash_value(report, std::nullopt, 0);
  // Byte order: "A", "a", "apassword", then k00 ... k60.
  EXPECT_EQ(kept.size(), 63u);
  EXPECT_TRUE(kept.contains("A") && kept.contains("a") && kept.contains("k60"));
  EXPECT_FALSE(kept.contains("k61"));
}

TEST(Sanitiser, AddressesAndStrings) {
  struct Case {
    Json value;
    std::optional<std::string> key;
    Json expected;
  };
  const std::string long_text(13000, 'z');
  const Case cases[] = {
      {"https://quentoriva.de/a?token=1#f", "source", "https://quentoriva.de/a"},
      {"https://Quentoriva.de?x=1", "imageURL", "https://quentoriva.de/"},
      {"https://user:pw@cdn.test/x.js?x", "url", "https://cdn.test/x.js"},
      {"/relative?token=geheim#frag", "url", "/relative"},
      {"kein ? wirklich", "curlCommand", "kein "},
      // Cut at the "?", what is left parses: cleaned as an address, its user information gone.
      {"h://Queuser:pw@ntorPavn ? Girkla.de?x=1", "imageURL", "h://ntorPavn"},
      {"https://Quentorivn ? wirkla.de$?x=1", "imageURL", "https://quentorivn/"},
      // Still no address after the cut: what stands before the last "@" goes.
      {"https://user:pw@bad host/x?y", "url", "https://bad host/x"},
      {"https:user:pw@bad host", "url", "https:bad host"},
      {"https:/etnu@/user:pw@or/.de$?x=0", "url", "https://or/.de$"},
      {std::string(600, 'u'), "url", std::string(512, 'u') + "…"},
      {"https://quentoriva.de/a?token=1", "message", "https://quentoriva.de/a"},
      // User information goes only where the text is an address.
      {"inline script: mail me@example.org", "source", "inline script: mail me@example.org"},
      {"inline script: mail me@example.org?x", "source", "inline script: mail me@example.org"},
      {long_text, "message", std::string(12288, 'z') + "…"},
      {Json{{"url", "https://x.test/p?q"}}, "resource", Json{{"url", "https://x.test/p"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_crash_value(c.value, c.key, 1), c.expected) << c.value;
  }
}

TEST(Sanitiser, ArraysKeepTwentyFourElements) {
  Json urls = Json::array();
  for (int i = 0; i < 30; ++i) urls.push_back("https://x.test/?token=" + std::to_string(i));
  const Json kept = sanitize_crash_value(Json{{"urls", urls}}, std::nullopt, 0)["urls"];
  ASSERT_EQ(kept.size(), 24u);
  EXPECT_EQ(kept[0], "https://x.test/");
}

// Free text is judged by what it holds, not by its key: each address in it (a scheme and "//", a
// special scheme, "//" and a host, or a bridge path) loses its query, fragment and user information.
TEST(Sanitiser, AddressesInAnyTextLoseQueryFragmentAndUserInformation) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"Fehler beim Laden von https://cdn.test/app.js?access_token=abc#x: 404",
       "Fehler beim Laden von https://cdn.test/app.js 404"},
      {"at f (https://cdn.test/app.js?v=1:10:5)\nat g (https://cdn.test/b.js:2:3)",
       "at f (https://cdn.test/app.js\nat g (https://cdn.test/b.js:2:3)"},
      {"GET //user:pass@ignored and wss://user:pass@push.test/s?k=1 'ftp://a@b/c#d'",
       "GET //ignored and wss://push.test/s 'ftp://b/c'"},
      {"(//cdn.test/x.js?t=1) // Kommentar? ja", "(//cdn.test/x.js // Kommentar? ja"},
      {"Navigation zu /windows-app/native/tabs/open/?sourceTab=main&qvBridge=geheim abgebrochen",
       "Navigation zu /windows-app/native/tabs/open/ abgebrochen"},
      {"https://quentoriva.de/windows-app/push/callback/?code=c&state=s",
       "https://quentoriva.de/windows-app/push/callback/"},
      {"{\"u\":\"custom-app://host/p?x=1\",\"v\":\"https:\\\\me:pw@h\\p?q\"}",
       "{\"u\":\"custom-app://host/p\",\"v\":\"https:\\\\h\\p\"}"},
      {"https:user:pw@host/p?q", "https:host/p"},
      // Not addresses: kept as they are.
      {"inline script: mail me@example.org", "inline script: mail me@example.org"},
      {"mailto:me@example.org?subject=x", "mailto:me@example.org?subject=x"},
      {"Warum? Darum# ok", "Warum? Darum# ok"},
      {"a:b//c?d", "a:b//c?d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitize_crash_value(Json(c.text), "message", 1), Json(c.expected)) << c.text;
  }

  // Wherever the text stands: message, stack, array elements, performance entries.
  const Json report = {
      {"message", "Fehler https://u:p@x.test/a?qvBridge=geheim"},
      {"stack", "Error\n    at https://x.test/app.js?session=s1:1:2"},
      {"details", {"/windows-app/native/diagnostics/report/?payload=p", "plain?"}},
      {"performance", {{"entries", {{{"name", "https://x.test/api?access_token=t"}, {"duration", 3}}}}}},
  };
  const Json expected = {
      {"message", "Fehler https://x.test/a"},
      {"stack", "Error\n    at https://x.test/app.js"},
      {"details", {"/windows-app/native/diagnostics/report/", "plain?"}},
      {"performance", {{"entries", {{{"name", "https://x.test/api"}, {"duration", 3}}}}}},
  };
  EXPECT_EQ(sanitize_crash_value(report, std::nullopt, 0), expected);
  const auto record = page_crash_record(dump_json(report), 1);
  ASSERT_TRUE(record) << record.error();
  for (const char* secret : {"geheim", "s1", "access_token", "payload=", "u:p@"}) {
    EXPECT_EQ(dump_json(*record).find(secret), std::string::npos) << secret;
  }
}

TEST(Sanitiser, LongKeysAreCutButJudgedWhole) {
  const std::string key = std::string(197, 'k') + "url";
  const Json kept = sanitize_crash_value(Json{{key, "https://x.test/?q"}}, std::nullopt, 0);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.begin().key(), std::string(128, 'k') + "…");
  EXPECT_EQ(kept.begin().value(), "https://x.test/");
}

TEST(PageReport, SizesFormsAndStamps) {
  const std::string filler = R"({"m":")";
  const std::string exact = filler + std::string(32768 - filler.size() - 2, 'a') + "\"}";
  ASSERT_EQ(exact.size(), 32768u);
  EXPECT_TRUE(page_crash_record(exact, 5).has_value());
  // Within the size test, yet too large once stamped.
  const std::string empty_three = R"({"a":"","b":"","c":""})";
  const std::size_t each = (32760 - empty_three.size()) / 3;
  const std::string full = R"({"a":")" + std::string(each, 'a') + R"(","b":")" + std::string(each, 'b') + R"(","c":")" +
                           std::string(each, 'c') + "\"}";
  ASSERT_LE(full.size(), 32768u);
  EXPECT_EQ(page_crash_record(full, 5).error(), "Der normalisierte QuenToriva-Crashbericht ist zu groß.");
  EXPECT_EQ(page_crash_record(exact + " ", 5).error(), "Der QuenToriva-Crashbericht besitzt eine ungültige Größe.");
  EXPECT_EQ(page_crash_record("", 5).error(), "Der QuenToriva-Crashbericht besitzt eine ungültige Größe.");
  EXPECT_EQ(page_crash_record(std::nullopt, 5).error(), "Der QuenToriva-Crashbericht fehlt.");
  EXPECT_EQ(page_crash_record("[1]", 5).error(), "Der QuenToriva-Crashbericht muss ein JSON-Objekt sein.");
  EXPECT_EQ(page_crash_record("\"text\"", 5).error(), "Der QuenToriva-Crashbericht muss ein JSON-Objekt sein.");
  EXPECT_TRUE(page_crash_record("{\"a\":1} x", 5).error().starts_with("Der QuenToriva-Crashbericht enthält kein gültiges JSON: "));

  const auto record = page_crash_record(R"({"nativeAppVersion":"9","receivedAtUnixMs":1,"a":1,"a":2})", 77);
  ASSERT_TRUE(record);
  EXPECT_EQ(dump_json(*record), R"({"a":2,"nativeAppVersion":"0.2.0","receivedAtUnixMs":77})");
}

TEST(PageReport, NestingOf129IsRefused) {
  const auto deep = [](int levels) { return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}"; };
  EXPECT_TRUE(page_crash_record(deep(128), 1).has_value());
  const auto refused = page_crash_record(deep(129), 1);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Der QuenToriva-Crashbericht enthält kein gültiges JSON: "));
}

TEST(PerformanceLog, LinesAreCompactKeySortedObjects) {
  EXPECT_EQ(performance_log_line("{ \"b\": 1,\n \"a\": {\"d\":1,\"c\":\"ü\"} }"), "{\"a\":{\"c\":\"ü\",\"d\":1},\"b\":1}\n");
  EXPECT_EQ(performance_log_line("[1]").error(), "Der QuenToriva-Performance-Logeintrag muss ein JSON-Objekt sein.");
  EXPECT_EQ(performance_log_line("").error(), "Der QuenToriva-Performance-Logeintrag besitzt eine ungültige Größe.");
  const std::string exact = "{\"m\":\"" + std::string(32768 - 8, 'a') + "\"}";
  EXPECT_TRUE(performance_log_line(exact).has_value());
  EXPECT_FALSE(performance_log_line(exact + " ").has_value());
}

TEST(PerformanceLog, IsWrittenEvenWithoutADiagnosticsSession) {
  TempDir dir;
  LogFolderInputs inputs;
  inputs.local_data_folder = [&]() -> std::expected<fs::path, qv::Error> { return dir.path; };
  ASSERT_TRUE(append_performance_entry(inputs, R"({"lcp":1200})"));
  EXPECT_EQ(read_file(dir.path / "logs" / "QuenToriva-performance.log"), "{\"lcp\":1200}\n");
}

}  // namespace
