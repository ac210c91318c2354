/*
 * Builds the JSON record that describes the running app and compares it with fixed expectations.
 * The record draws on the app's settings store, the headless platform's package ID and the push
 * registration passed in, so the tests vary one of these and look at the members that follow from
 * it. Settings have to be opened from the temporary directory before a record is built. The last
 * test works on the system settings part alone, without the shared fixture.
 */
#include "shell/app_information.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "build_settings.hpp"
#include "platform/event_loop.hpp"
#include "platform/headless/control.hpp"
#include "shell/app.hpp"
#include "shell/settings_store.hpp"
#include "support/files.hpp"

namespace qv {
namespace {

namespace headless = platform::headless;

// The values are given by position: device ID, state, challenge. They reappear in the text
// expected by the full-record test, so change both together.
const PushRegistrationPublic registration{
    "{0F8B6C52-6F8E-4D0F-9A39-2B3C4D5E6F70}",
    "9c1f0e3b7a5d42c8b6e9f1a2d3c4b5a69c1f0e3b7a5d42c8b6e9f1a2d3c4b5a6",
    "q2Xw7bYpK9mN3vT6sR1uL8jH4gF0dC5aE2iO7nB9kVw",
};

struct AppInformationTest : ::testing::Test {
  test::TempDir temp;
  App app;

  void SetUp() override {
    // The headless platform's state outlives a single test, so it is reset before and after;
    // otherwise a package ID set by one test could change the execution mode seen by the next.
    headless::reset();
    open_settings_store(app.settings, temp.path);
  }
  void TearDown() override { headless::reset(); }
  void store_settings(const std::string& bytes) { test::write_file(temp.path / settings_file_name, bytes); }
};

// The members of every object in the written text, in the order written.
void collect_key_orders(const nlohmann::ordered_json& value, const std::string& where,
                        std::vector<std::pair<std::string, std::vector<std::string>>>& out) {
  // Strings, numbers, booleans and arrays end the recursion here. Objects inside an array would
  // therefore not be collected.
  if (!value.is_object()) return;
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.items()) {
    keys.push_back(key);
    collect_key_orders(member, where + "/" + key, out);
  }
  // An object is added after its members have been visited, so nested objects come first and the
  // outermost one is last. The key order test relies on this when it takes objects.back() as the
  // record.
  out.emplace_back(where, keys);
}

TEST_F(AppInformationTest, DesktopRecordWrittenInFull) {
  // The text is compared as a whole, so a new, missing or moved member fails the test. Only the
  // identifier and the runtime name are taken from the code, not written out. No package ID is
  // set, hence the desktop mode and the polling text.
  const std::string written = dump_json(build_app_information(app, registration));
  const std::string expected =
      R"({"architecture":"x86_64","autostart":true,"buildMode":"production","crashReports":true,)"
      R"("customTitlebar":true,"deepLinkScheme":"quentoriva-windows","device":{},"executionMode":"desktop",)"
      R"("executionModeLabel":"Desktop-Installation ohne Store-Paket","identifier":")" +
      std::string(build::app_identifier) +
      R"(","isNative":true,"jumpList":true,"localDiagnostics":true,"localDiagnosticsVersion":2,)"
      R"("nativeDocumentWindow":true,"nativeNotifications":true,"nativeTabs":true,"nativeTabsMax":50,)"
      R"("nativeTabsVersion":1,"packageIdentity":false,"passkeyMode":"system-browser","platform":"windows",)"
      R"("productName":"QuenToriva","pushMode":"wns-realtime-with-poll-fallback",)"
      R"("pushRegistration":{"callbackPath":"/windows-app/push/callback/",)"
      R"("challenge":"q2Xw7bYpK9mN3vT6sR1uL8jH4gF0dC5aE2iO7nB9kVw",)"
      R"("deviceId":"{0F8B6C52-6F8E-4D0F-9A39-2B3C4D5E6F70}",)"
      R"("state":"9c1f0e3b7a5d42c8b6e9f1a2d3c4b5a69c1f0e3b7a5d42c8b6e9f1a2d3c4b5a6"},)"
      R"("pushRuntimeExpectation":"Polling-Fallback · WNS benötigt Package Identity",)"
      R"("runtime":")" +
      std::string(platform::runtime_name()) +
      R"(","systemSettings":{"autostartEnabled":false,"autostartMinimized":true,"closeBehavior":"ask"},)"
      R"("taskbarProgress":true,"trayQuickLinks":true,"version":"0.2.0","webview":"webview2","windowState":true})";
  EXPECT_EQ(written, expected);
  EXPECT_TRUE(written.starts_with(R"({"architecture":)"));
  EXPECT_TRUE(written.ends_with(R"("windowState":true})"));
}

TEST_F(AppInformationTest, MembersAreWrittenInByteOrderAtEveryLevel) {
  // Parsed as ordered_json because it keeps the order of the text. The library's default type
  // sorts keys itself, which would make the check pass for any order.
  const auto written = nlohmann::ordered_json::parse(dump_json(build_app_information(app, registration)));
  std::vector<std::pair<std::string, std::vector<std::string>>> objects;
  collect_key_orders(written, "", objects);
  // The empty device object counts too; its key list is empty and so already sorted.
  ASSERT_EQ(objects.size(), 4u);  // device, pushRegistration, systemSettings and the record
  for (const auto& [where, keys] : objects) {
    std::vector<std::string> sorted = keys;
    // std::string compares byte by byte, so a shorter name sorts before its extensions and
    // capitals before small letters: nativeTabs, nativeTabsMax, nativeTabsVersion.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keys, sorted) << where;
  }
  const std::vector<std::string> top = objects.back().second;
  EXPECT_EQ(top.size(), 33u);
  EXPECT_EQ(top.front(), "architecture");
  EXPECT_EQ(top.back(), "windowState");
}

TEST_F(AppInformationTest, ExecutionModeAndIdentityFollowThePackageId) {
  struct Case {
    std::optional<std::string> package_id;
    bool identity;
    const char* mode;
    const char* label;
    const char* expectation;
  };
  const char* with_wns = "WNS/Echtzeit bevorzugt · Polling-Fallback verfügbar";
  const char* without_wns = "Polling-Fallback · WNS benötigt Package Identity";
  // A missing, empty or blank ID means no package. U+3000 is a wide space outside ASCII, so
  // trimming plain spaces alone would wrongly take the third row for a package. Blanks around a
  // real ID do not matter.
  const Case cases[] = {
      {std::nullopt, false, "desktop", "Desktop-Installation ohne Store-Paket", without_wns},
      {"", false, "desktop", "Desktop-Installation ohne Store-Paket", without_wns},
      {" \u3000 ", false, "desktop", "Desktop-Installation ohne Store-Paket", without_wns},
      {"QuenToriva_8wekyb3d8bbwe!App", true, "packaged-debug", "Paketierter Debug-Build", with_wns},
      {" QuenToriva!App ", true, "packaged-debug", "Paketierter Debug-Build", with_wns},
  };
  for (const Case& c : cases) {
    headless::set_package_app_user_model_id(c.package_id);
    // Built again for each row, because the mode, label and push text depend on the package ID at
    // the time of the call.
    Json info = build_app_information(app, registration);
    SCOPED_TRACE(c.package_id.value_or("(none)"));
    EXPECT_EQ(info.at("packageIdentity"), c.identity);
    EXPECT_EQ(info.at("executionMode"), c.mode);
    EXPECT_EQ(info.at("executionModeLabel"), c.label);
    EXPECT_EQ(info.at("pushRuntimeExpectation"), c.expectation);
  }
}

TEST_F(AppInformationTest, SystemSettingsComeFromTheStore) {
  struct Case {
    const char* stored;  // the settings file; nullptr: none
    const char* expected;
  };
  // The row without a file must stay first: later rows write into the same directory and the file
  // remains there. A value of the wrong kind falls back by itself, so the string "false" leaves
  // autostartMinimized at true, and "Quit" in the wrong case becomes "ask".
  const Case cases[] = {
      {nullptr, R"({"autostartEnabled":false,"autostartMinimized":true,"closeBehavior":"ask"})"},
      {R"({"close_behavior":"background"})",
       R"({"autostartEnabled":false,"autostartMinimized":true,"closeBehavior":"background"})"},
      {R"({"close_behavior":"quit","autostart_minimized":false})",
       R"({"autostartEnabled":false,"autostartMinimized":false,"closeBehavior":"quit"})"},
      {R"({"close_behavior":"Quit","autostart_minimized":"false"})",
       R"({"autostartEnabled":false,"autostartMinimized":true,"closeBehavior":"ask"})"},
      {R"(["close_behavior","quit"])",  // unreadable: the defaults
       R"({"autostartEnabled":false,"autostartMinimized":true,"closeBehavior":"ask"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(no file)");
    if (c.stored) store_settings(c.stored);
    open_settings_store(app.settings, temp.path);  // read the file anew
    EXPECT_EQ(dump_json(build_app_information(app, registration).at("systemSettings")), c.expected);
  }
}

TEST_F(AppInformationTest, CallbackPathIsFixedAndTheVerifierAbsent) {
  const PushRegistrationPublic other{"d", "s", "c"};
  Json info = build_app_information(app, other);
  // Comparing the whole object also rejects extra members, so a verifier slipping into the record
  // would fail here. The callback path appears although the registration was given only three
  // values.
  EXPECT_EQ(info.at("pushRegistration"),
            Json::parse(R"({"callbackPath":"/windows-app/push/callback/","challenge":"c","deviceId":"d","state":"s"})"));
}

TEST_F(AppInformationTest, BuildingTheRecordWritesNoSettings) {
  build_app_information(app, registration);
  // Reading absent settings yields defaults, and these must not be saved as a side effect.
  EXPECT_FALSE(std::filesystem::exists(temp.path / settings_file_name));
}

TEST(SystemSettingsSnapshot, CloseBehaviorNameIsNormalised) {
  test::TempDir temp;
  App app;
  open_settings_store(app.settings, temp.path);
  struct Case {
    const char* given;
    const char* expected;
  };
  // Only the exact names pass; other input becomes "ask". Nothing is trimmed, so " quit" with its
  // leading space is not "quit".
  const Case cases[] = {
      {"quit", "quit"}, {"background", "background"}, {"ask", "ask"}, {"Quit", "ask"}, {"", "ask"}, {" quit", "ask"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_system_settings(app, c.given, true).close_behavior, c.expected) << c.given;
    // The autostart flag is reported as passed in: true here, although the test never switches
    // autostart on.
    EXPECT_EQ(system_settings_json(app, c.given, true),
              Json({{"autostartEnabled", true}, {"autostartMinimized", true}, {"closeBehavior", c.expected}}));
  }
}

}  // namespace
}  // namespace qv
