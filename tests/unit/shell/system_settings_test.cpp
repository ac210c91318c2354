/*
 * Checks how addresses under the native system settings path become actions, and which scripts
 * carry the answers back to the page. A query is parsed first on its own and then as part of a
 * route, where an unusable value means no action at all. The last test compares the generated
 * scripts character by character, including the check that the page defines the function before it
 * is called.
 */
#include "shell/system_settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/url.hpp"
#include "build_settings.hpp"

namespace qv {
namespace {

using Kind = SystemSettingsActionKind;

// A bad address is reported with its text, and the test goes on with an empty Url, since a
// function returning a value cannot use ASSERT.
Url address(const std::string& text) {
  auto url = parse_url(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(Url{});
}

std::string service(std::string_view rest) { return "https://" + std::string(build::service_host) + std::string(rest); }

TEST(EnabledQuery, OnlyOneZeroTrueFalseFromTheFirstValue) {
  // Decoding comes before the comparison: %31 becomes 1 and is accepted, while a plus sign becomes
  // a blank, so +1 is refused. The first value decides, so 1 followed by 0 gives true.
  const struct {
    std::string query;
    std::optional<bool> enabled;
  } cases[] = {
      {"enabled=1", true},           {"enabled=true", true},
      {"enabled=0", false},          {"enabled=false", false},
      {"enabled=1&enabled=0", true}, {"enabled=0&enabled=1", false},
      {"enabled=", std::nullopt},    {"enabled", std::nullopt},
      {"enabled=yes", std::nullopt}, {"enabled=TRUE", std::nullopt},
      {"enabled=%31", true},         {"enabled=+1", std::nullopt},
      {"Enabled=1", std::nullopt},   {"x=1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_enabled_query(address(service("/windows-app/native/system/settings/autostart/?" + c.query))),
              c.enabled)
        << c.query;
  }
}

TEST(SystemSettingsRoute, ParsesEachPathIntoItsAction) {
  // Window reset ignores its query, so even enabled=x gives an action. For the switches and the
  // close behavior, a missing or inexact value gives none, and so does a path without its final
  // slash.
  const struct {
    std::string path;
    std::optional<Kind> kind;
    // The defaults let rows without an action or without a value leave these two out.
    bool enabled = false;
    CloseBehavior behavior = CloseBehavior::Ask;
  } cases[] = {
      {"/windows-app/native/system/settings/refresh/", Kind::Refresh},
      {"/windows-app/native/system/window/reset/?enabled=x", Kind::WindowReset},
      {"/windows-app/native/system/settings/autostart/?enabled=1", Kind::Autostart, true},
      {"/windows-app/native/system/settings/autostart/?enabled=false", Kind::Autostart, false},
      {"/windows-app/native/system/settings/autostart/?enabled=yes", std::nullopt},
      {"/windows-app/native/system/settings/autostart/", std::nullopt},
      {"/windows-app/native/system/settings/autostart-background/?enabled=0", Kind::AutostartBackground, false},
      {"/windows-app/native/system/settings/autostart-background/?enabled=TRUE", std::nullopt},
      {"/windows-app/native/system/settings/close-behavior/?value=ask", Kind::CloseBehavior, false, CloseBehavior::Ask},
      {"/windows-app/native/system/settings/close-behavior/?value=background&value=quit", Kind::CloseBehavior, false,
       CloseBehavior::Background},
      {"/windows-app/native/system/settings/close-behavior/?value=quit", Kind::CloseBehavior, false,
       CloseBehavior::Quit},
      {"/windows-app/native/system/settings/close-behavior/?value=Quit", std::nullopt},
      {"/windows-app/native/system/settings/close-behavior/?value=", std::nullopt},
      {"/windows-app/native/system/settings/close-behavior/", std::nullopt},
      {"/windows-app/native/system/settings/refresh", std::nullopt},
      {"/windows-app/native/system/settings/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto action = handle_system_settings_route(address(service(c.path)));
    // Stops the test when only one side has a value, so that neither optional is dereferenced
    // empty below. When both are empty, the row is done.
    ASSERT_EQ(action.has_value(), c.kind.has_value()) << c.path;
    if (!action) continue;
    EXPECT_EQ(action->kind, *c.kind) << c.path;
    // enabled is compared only for the two kinds that carry it; for the others its value is left
    // open.
    if (c.kind == Kind::Autostart || c.kind == Kind::AutostartBackground) {
      EXPECT_EQ(action->enabled, c.enabled) << c.path;
    }
    if (c.kind == Kind::CloseBehavior) {
      EXPECT_EQ(action->close_behavior, c.behavior) << c.path;
    }
  }
  // The path is a valid one, so the foreign host alone must be the reason for the refusal.
  EXPECT_FALSE(
      handle_system_settings_route(address("https://other.example/windows-app/native/system/settings/refresh/")));
}

TEST(SystemSettingsAnswers, KeysInTheirOrderAndTheResultKeySorted) {
  const SystemSettingsSnapshot snapshot{true, true, "ask"};
  EXPECT_EQ(serialize_system_settings(snapshot),
            R"({"autostartEnabled":true,"autostartMinimized":true,"closeBehavior":"ask"})");
  EXPECT_EQ(system_settings_apply_script(snapshot),
            "if (typeof window.__quentorivaApplyWindowsSystemSettings === 'function') { "
            "window.__quentorivaApplyWindowsSystemSettings("
            R"({"autostartEnabled":true,"autostartMinimized":true,"closeBehavior":"ask"})"
            "); }");
  // The arguments are success and then message, but the object lists its keys sorted, with message
  // first.
  EXPECT_EQ(system_settings_result_apply_script(true, "Startverhalten wurde gespeichert."),
            "if (typeof window.__quentorivaApplyWindowsSystemSettingsResult === 'function') { "
            "window.__quentorivaApplyWindowsSystemSettingsResult("
            R"({"message":"Startverhalten wurde gespeichert.","success":true})"
            "); }");
  // A message with markup stays inert inside the script.
  EXPECT_NE(system_settings_result_apply_script(false, "</script>").find(R"("\u003c/script>")"), std::string::npos);
}

}  // namespace
}  // namespace qv
