/*
 * Turns status records into tray menu lines and a stored daily path, and checks both results. Each
 * test sends a record through apply_tray_status or reset_tray_status on a context built over a
 * fake platform, then reads the lines from the shared menu items and the path from the context's
 * tray runtime. The two results are independent: the lines need menu items attached to the
 * context, the path does not.
 */
#include "push/tray_status.hpp"

#include <gtest/gtest.h>

#include "push/context.hpp"
#include "support/fake_push_platform.hpp"
#include "support/files.hpp"

namespace qv {
namespace {

struct TrayStatusTest : ::testing::Test {
  test::TempDir temp;
  SettingsStore settings{temp.path};
  test::FakePushPlatform desktop;
  // Members are built in declaration order, so desktop and settings must stay above context, which
  // is made from both.
  std::shared_ptr<PushContext> context = new_push_context(desktop.platform(), settings).value();
  std::shared_ptr<TrayStatusMenuItems> items = std::make_shared<TrayStatusMenuItems>();

  // The context holds the same object as the fixture, so lines() sees what the code under test
  // writes through its own pointer.
  void SetUp() override { context->tray_items.change([&](auto& held) { held = items; }); }
  TrayStatusLines lines() { return items->lines.snapshot_or({}); }
  std::string daily_path() { return context->tray_runtime->daily_target_path.snapshot_or(""); }
};

TEST_F(TrayStatusTest, StatusBecomesTheLines) {
  apply_tray_status(*context, {.mailbox_unread = 1, .arena_invitations = 0, .assignments_open = 3,
                               .daily_state = "done", .daily_target_path = ""});
  const TrayStatusLines after = lines();
  EXPECT_EQ(after.daily, "Tagesaufgabe · heute erledigt");
  EXPECT_EQ(after.assignments, "Aufgaben · 3 offen");
  EXPECT_EQ(after.mailbox, "Postfach · 1 ungelesen");
  EXPECT_EQ(after.arena, "Arena");
  EXPECT_EQ(after.connection, "Verbindung: Wird geprüft");

  apply_tray_status(*context, {.mailbox_unread = 1000, .arena_invitations = 2, .assignments_open = 1,
                               .daily_state = "started", .daily_target_path = ""});
  EXPECT_EQ(lines().daily, "Tagesaufgabe · fortsetzen");
  EXPECT_EQ(lines().assignments, "Aufgaben · 1 offen");
  EXPECT_EQ(lines().mailbox, "Postfach · 999+ ungelesen");
  EXPECT_EQ(lines().arena, "Arena · 2 Einladungen");

  // Left-out members count as zero, which gives the bare label "Postfach". State names match by
  // exact case, so "Started" falls back to "offen" where "started" gave "fortsetzen".
  apply_tray_status(*context, {.arena_invitations = 1, .daily_state = "Started"});
  EXPECT_EQ(lines().daily, "Tagesaufgabe · offen");
  EXPECT_EQ(lines().arena, "Arena · 1 Einladung");
  EXPECT_EQ(lines().mailbox, "Postfach");

  EXPECT_EQ(format_tray_count(999), "999");
  EXPECT_EQ(format_tray_count(1000), "999+");
  EXPECT_EQ(format_tray_count(4294967295u), "999+");
}

TEST_F(TrayStatusTest, DailyPathIsTakenOverOnlyWhenUsable) {
  EXPECT_EQ(daily_path(), "/pellvorn-uebung/?spaced=1");
  apply_tray_status(*context, {.daily_target_path = "  /lernen/heute  "});
  EXPECT_EQ(daily_path(), "/lernen/heute");
  // The explicit length 4 keeps the NUL inside the string; without it the text would end at "/a".
  // The last entry is 1 + 2048 = 2049 characters, one too many. A rejected path leaves the earlier
  // one in place.
  for (const std::string& bad : std::vector<std::string>{"", "   ", "//evil.test/", "lernen/", std::string("/a\0b", 4), "/" + std::string(2048, 'x')}) {
    apply_tray_status(*context, {.daily_target_path = bad});
    EXPECT_EQ(daily_path(), "/lernen/heute") << bad;
  }
  // 1 + 2047 characters is exactly the longest path accepted.
  apply_tray_status(*context, {.daily_target_path = "/" + std::string(2047, 'x')});
  EXPECT_EQ(daily_path().size(), 2048u);
}

TEST_F(TrayStatusTest, ResetGivesPlainLabelsAndTheDefaultPath) {
  apply_tray_status(*context, {.mailbox_unread = 4, .arena_invitations = 5, .assignments_open = 6,
                               .daily_state = "done", .daily_target_path = "/lernen/"});
  // Set by hand to a text other than the default, so the comparison shows that a reset keeps the
  // connection line while the others return to their plain labels.
  items->lines.change([](TrayStatusLines& l) { l.connection = "Verbindung: Gut"; });
  reset_tray_status(*context);
  TrayStatusLines expected;
  expected.connection = "Verbindung: Gut";
  EXPECT_EQ(lines(), expected);
  EXPECT_EQ(daily_path(), "/pellvorn-uebung/?spaced=1");
}

TEST_F(TrayStatusTest, WithoutMenuItemsOnlyThePathChanges) {
  context->tray_items.change([](auto& held) { held = nullptr; });
  apply_tray_status(*context, {.mailbox_unread = 4, .daily_target_path = "/postfach/"});
  EXPECT_EQ(lines(), TrayStatusLines{});
  EXPECT_EQ(daily_path(), "/postfach/");
}

}  // namespace
}  // namespace qv
