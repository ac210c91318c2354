/*
 * Checks how the program tells a store package, a packaged debug build and a plain desktop
 * installation apart, and which application id the process ends up with. The first test passes
 * identity and path straight to the decision; the fixture tests set the package id or a failure in
 * the headless platform and let the shell query it. The headless state has to be set before the
 * call under test and is reset around each test.
 */
#include "shell/execution_mode.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "platform/headless/control.hpp"

namespace qv {
namespace {

TEST(ExecutionModeFor, KeyAndLabelByIdentityAndProgramPath) {
  struct Case {
    bool package_identity;
    const char* path;
    const char* key;
    const char* label;
  };
  const Case cases[] = {
      {false, R"(C:\Program Files\WindowsApps\QuenToriva_0.2.0_x64\quentoriva-windows.exe)", "desktop",
       "Desktop-Installation ohne Store-Paket"},
      {false, "", "desktop", "Desktop-Installation ohne Store-Paket"},
      {true, R"(C:\Program Files\WindowsApps\QuenToriva_0.2.0_x64\quentoriva-windows.exe)", "store", "Microsoft Store"},
      {true, R"(C:\PROGRAM FILES\WINDOWSAPPS\Q\Q.EXE)", "store", "Microsoft Store"},
      {true, R"(\windowsapps\)", "store", "Microsoft Store"},
      {true, R"(D:\dev\quentoriva\target\debug\quentoriva-windows.exe)", "packaged-debug", "Paketierter Debug-Build"},
      {true, "", "packaged-debug", "Paketierter Debug-Build"},
      {true, "/opt/windowsapps/quentoriva-windows", "packaged-debug", "Paketierter Debug-Build"},
      {true, R"(C:\WindowsApps)", "packaged-debug", "Paketierter Debug-Build"},       // no closing backslash
      {true, R"(C:\Program Files\WindowsAppsX\q.exe)", "packaged-debug", "Paketierter Debug-Build"},
      {true, "C:\\W\xC4\xB0NDOWSAPPS\\q.exe", "packaged-debug", "Paketierter Debug-Build"},  // only A to Z lower-cased
  };
  for (const Case& c : cases) {
    ExecutionMode mode = execution_mode_for(c.package_identity, c.path);
    EXPECT_EQ(mode.key, c.key) << c.package_identity << " " << c.path;
    EXPECT_EQ(mode.label, c.label) << c.package_identity << " " << c.path;
  }
}

namespace headless = platform::headless;

struct PackageIdentityTest : ::testing::Test {
  void SetUp() override { headless::reset(); }
  void TearDown() override { headless::reset(); }
};

// White space is only a test for having no id; an id with other characters keeps its outer blanks.
// The literal "Q\xff" "App" is split because A is a hexadecimal digit and would otherwise be read
// as part of the escape.
TEST_F(PackageIdentityTest, IdIsKeptAsReadUnlessEmptyOrWhiteSpace) {
  struct Case {
    std::optional<std::string> package_id;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\t\r\n\v\f ", std::nullopt},
      {"\u00a0\u2003\u3000\u2028", std::nullopt},  // Unicode white space
      {"QuenToriva_8wekyb3d8bbwe!App", "QuenToriva_8wekyb3d8bbwe!App"},
      {"  QuenToriva!App\t", "  QuenToriva!App\t"},  // not trimmed
      {"\u200b", "\u200b"},                        // zero-width space is no white space
      {"Q\xff" "App", "Q\uFFFD" "App"},                  // invalid text is replaced
  };
  for (const Case& c : cases) {
    headless::set_package_app_user_model_id(c.package_id);
    EXPECT_EQ(current_app_user_model_id(), c.expected) << c.package_id.value_or("(none)");
  }
}

// An id is set as well, so the result shows that the failed query outweighs it and leads to the
// desktop mode.
TEST_F(PackageIdentityTest, FailedQueryMeansNoIdentity) {
  headless::set_package_app_user_model_id("QuenToriva!App");
  headless::set_failure("package_app_user_model_id", "keine Paketidentität");
  EXPECT_EQ(current_app_user_model_id(), std::nullopt);
  EXPECT_EQ(detect_execution_mode().key, "desktop");
}

TEST_F(PackageIdentityTest, DetectedModeOfThisProgram) {
  struct Case {
    std::optional<std::string> package_id;
    bool path_fails;
    const char* key;
    const char* label;
  };
  const Case cases[] = {
      {std::nullopt, false, "desktop", "Desktop-Installation ohne Store-Paket"},
      {" ", false, "desktop", "Desktop-Installation ohne Store-Paket"},
      {"QuenToriva!App", false, "packaged-debug", "Paketierter Debug-Build"},  // this test program's own path
      {"QuenToriva!App", true, "packaged-debug", "Paketierter Debug-Build"},   // unknown path: the empty text
  };
  for (const Case& c : cases) {
    headless::set_package_app_user_model_id(c.package_id);
    if (c.path_fails) {
      headless::set_failure("current_executable_path", "unbekannt");
    } else {
      // The failure setting outlives a row, so without this a row placed after a failing one would
      // run with an unknown path too.
      headless::clear_failure("current_executable_path");
    }
    ExecutionMode mode = detect_execution_mode();
    EXPECT_EQ(mode.key, c.key) << c.package_id.value_or("(none)") << " " << c.path_fails;
    EXPECT_EQ(mode.label, c.label);
  }
}

TEST_F(PackageIdentityTest, ProcessWithoutIdentityGetsTheApplicationIdentifier) {
  ensure_app_user_model_id();
  EXPECT_EQ(headless::process_app_user_model_id(), std::string(build::app_identifier));

  // Drops the id recorded by the first half; otherwise the last check could pass on that leftover
  // even if the second call set nothing.
  headless::reset();
  headless::set_package_app_user_model_id("\u3000");
  ensure_app_user_model_id();
  EXPECT_EQ(headless::process_app_user_model_id(), std::string(build::app_identifier));
}

TEST_F(PackageIdentityTest, PackagedProcessKeepsItsOwnId) {
  headless::set_package_app_user_model_id("QuenToriva!App");
  ensure_app_user_model_id();
  // The empty record shows that no set was even attempted, which the missing process id alone
  // would not tell apart from a failed one.
  EXPECT_TRUE(headless::records_of("set_process_app_user_model_id").empty());
  EXPECT_EQ(headless::process_app_user_model_id(), std::nullopt);
}

TEST_F(PackageIdentityTest, FailedSetIsIgnored) {
  headless::set_failure("set_process_app_user_model_id", "abgelehnt");
  ensure_app_user_model_id();
  // Failed calls are recorded too, so the list shows one attempt with the right argument and no
  // retry. The size is asserted first because calls[0] needs an entry.
  auto calls = headless::records_of("set_process_app_user_model_id");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argument, build::app_identifier);
  EXPECT_TRUE(calls[0].failed);
}

}  // namespace
}  // namespace qv
