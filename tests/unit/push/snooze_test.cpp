// Snoozed events on a clock that moves only when told, in a real settings file.
#include "push/snooze.hpp"

#include <gtest/gtest.h>

#include <future>

#include "build_settings.hpp"
#include "platform/notifications.hpp"
#include "push/context.hpp"
#include "push/polling.hpp"
#include "push/toast.hpp"
#include "support/fake_push_platform.hpp"
#include "support/files.hpp"
#include "support/held_writer.hpp"
#include "support/line_recorder.hpp"
#include "support/manual_clock.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The target is blank on purpose, which lets a click show what an event without a usable path
// opens. Tests pass a title of their own where they must tell two versions of an event apart.
WindowsPushEvent event_of(std::uint64_t id, std::string title = "Titel") {
  return {.id = id, .title = std::move(title), .body = "Text", .target_path = "  ", .event_type = "arena"};
}

// Members are initialised in the order they are declared, and context is built by make_context()
// from desktop, settings and clock, so it has to stay below them. The folder comes first because
// the store is opened on its path.
struct SnoozeTest : ::testing::Test {
  test::TempDir temp;
  // Held by pointer so that a test can play a restart: drop the context, put a new store on the
  // same folder, and make a new context. What survives can then only have come from the file.
  std::unique_ptr<SettingsStore> settings = std::make_unique<SettingsStore>(temp.path);
  test::FakePushPlatform desktop;
  test::ManualClock clock;
  test::LineRecorder lines;
  std::shared_ptr<PushContext> context = make_context();

  // Called again after each played restart, with the same desktop and clock, so toasts already
  // shown and time already passed carry over. No file writer is given here; the test about writes
  // behind builds its own context with one.
  std::shared_ptr<PushContext> make_context() {
    return new_push_context(desktop.platform(), *settings,
                            {.service = test::offline_push_service(), .clock = clock.clock()})
        .value();
  }
  // Needs a live context, so a test that resets it has to set it again before it ends. A
  // background task still running after 60 seconds fails the test.
  void TearDown() override { EXPECT_TRUE(wait_tasks_idle(context->tasks, 60s)); }

  // Read from the context's own clock, so expected times move along with clock.advance().
  std::uint64_t now() { return unix_seconds_now(context->clock); }
  std::filesystem::path settings_file() const { return temp.path / "quentoriva-settings.json"; }
  // Ids in list order, so comparisons with it check the order as well as the content.
  std::vector<std::uint64_t> stored_ids() {
    std::vector<std::uint64_t> ids;
    for (const auto& entry : load_snoozed_push_events(*context)) ids.push_back(entry.event.id);
    return ids;
  }
  std::vector<std::string> shown_titles() {
    std::vector<std::string> titles;
    for (const auto& content : desktop.toast_contents()) titles.push_back(content.title);
    return titles;
  }
};

TEST_F(SnoozeTest, SnoozingAgainReplacesTheEntryOfThatId) {
  ASSERT_TRUE(snooze_push_event(*context, event_of(1)));
  ASSERT_TRUE(snooze_push_event(*context, event_of(2)));
  clock.advance(100s);
  ASSERT_TRUE(snooze_push_event(*context, event_of(1, "Neu")));
  // The list is now 2, 1: the replaced entry has moved to the end and not kept its old place.
  const auto list = load_snoozed_push_events(*context);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].event.id, 2u);
  EXPECT_EQ(list[1].event, event_of(1, "Neu"));
  // The 15 minutes count from the second snooze. With the first at 0 s and this one at 100 s, the
  // event is due at 1000 s, not at 900 s.
  EXPECT_EQ(list[1].show_at_unix, now() + 900);
}

TEST_F(SnoozeTest, DueExactlyAtItsTimeAndNotASecondBefore) {
  ASSERT_TRUE(snooze_push_event(*context, event_of(1)));
  // 899 s is one second short of the 900 s delay, so this delivery must show nothing and keep the
  // entry for the next one.
  clock.advance(899s);
  deliver_due_snoozed_push_events(*context);
  EXPECT_TRUE(desktop.toast_contents().empty());
  clock.advance(1s);
  deliver_due_snoozed_push_events(*context);
  ASSERT_EQ(desktop.toast_contents().size(), 1u);
  // A toast that was shown takes its entry out of the list, otherwise the next delivery would show
  // it again.
  EXPECT_TRUE(stored_ids().empty());
  EXPECT_EQ(lines.outputs(), std::vector<std::string>{"QuenToriva Windows-Push erneut erinnert: id=1"});
  // A click opens the blank target as "/".
  desktop.activate(0, "open");
  EXPECT_EQ(desktop.read(&test::FakePushPlatform::internal_navigations), std::vector<std::string>{"/"});
}

TEST_F(SnoozeTest, OnlyTheEntryNotDueStaysAndAFailedOneComesBackAMinuteLater) {
  // Times from the start: events 1 and 2 are snoozed at 0 s and due at 900 s, event 3 is snoozed
  // at 300 s and due at 1200 s. The delivery at 900 s therefore meets one that works, one that
  // fails and one that is not due yet.
  ASSERT_TRUE(snooze_push_event(*context, event_of(1)));
  ASSERT_TRUE(snooze_push_event(*context, event_of(2, "Kaputt")));
  clock.advance(300s);
  ASSERT_TRUE(snooze_push_event(*context, event_of(3)));
  clock.advance(600s);
  // Refuses this title both as a toast and as the plain fallback notification, which is why the
  // error line below names two failures.
  desktop.refused_titles = {"Kaputt"};
  deliver_due_snoozed_push_events(*context);
  EXPECT_EQ(shown_titles(), std::vector<std::string>{"Titel"});
  const auto list = load_snoozed_push_events(*context);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].event.id, 2u);
  // The failed event is tried again at 960 s, and it stays ahead of event 3 in the list.
  EXPECT_EQ(list[0].show_at_unix, now() + 60);
  EXPECT_EQ(list[1].event.id, 3u);
  ASSERT_EQ(lines.errors().size(), 1u);
  EXPECT_EQ(lines.errors()[0],
            "QuenToriva Windows-Push: Zurückgestellte Benachrichtigung 2 konnte nicht angezeigt werden: Erweiterte "
            "Windows-Benachrichtigung fehlgeschlagen: Toast abgelehnt.; Fallback fehlgeschlagen: Die "
            "Windows-Benachrichtigung konnte nicht angezeigt werden: Benachrichtigung abgelehnt.");

  desktop.refused_titles.clear();
  // 959 s, one second before the retry, so the count of shown toasts stays at one.
  clock.advance(59s);
  deliver_due_snoozed_push_events(*context);
  EXPECT_EQ(shown_titles().size(), 1u);
  clock.advance(1s);
  deliver_due_snoozed_push_events(*context);
  EXPECT_EQ(shown_titles(), (std::vector<std::string>{"Titel", "Kaputt"}));
  // Event 3 is due at 1200 s and the clock stands at 960 s, so it has to outlast both deliveries.
  EXPECT_EQ(stored_ids(), std::vector<std::uint64_t>{3});
}

TEST_F(SnoozeTest, BrokenStoredListShowsNothingAndTheNextSnoozeReplacesIt) {
  // The first form has an object where the list belongs. In the second, one entry is whole and
  // long due, but its neighbour lacks show_at_unix; the list is then rejected as a whole, and the
  // good entry is not shown either.
  for (const char* stored : {R"({"windows_push_snoozed_events":{"a":1}})",
                             R"({"windows_push_snoozed_events":[{"show_at_unix":1,"event":[1,"T","B","/"]},)"
                             R"({"event":[2,"T","B","/"]}]})"}) {
    test::write_file(settings_file(), stored);
    // The context goes before the store it uses, and the new store reads the bytes just written.
    context.reset();
    settings = std::make_unique<SettingsStore>(temp.path);
    context = make_context();
    deliver_due_snoozed_push_events(*context);
    EXPECT_TRUE(desktop.toast_contents().empty()) << stored;
    ASSERT_TRUE(snooze_push_event(*context, event_of(9)));
    // Only the new event is there: nothing of the broken list is carried over or merged.
    EXPECT_EQ(stored_ids(), std::vector<std::uint64_t>{9});
  }
}

TEST_F(SnoozeTest, NothingDueWritesNothing) {
  // Spacing the store would never write: any save shows.
  const std::string stored = R"({ "windows_push_snoozed_events" : [ { "show_at_unix" : 99999999999 , "event" : )"
                             R"([ 1 , "T" , "B" , "/" ] } ] , "other" : 1 })";
  test::write_file(settings_file(), stored);
  context.reset();
  settings = std::make_unique<SettingsStore>(temp.path);
  context = make_context();
  deliver_due_snoozed_push_events(*context);
  // The other way to have nothing due: a list without entries must not be tidied away or saved
  // again either.
  const std::string empty = R"({ "windows_push_snoozed_events" : [ ] })";
  EXPECT_EQ(test::read_file(settings_file()), stored);
  test::write_file(settings_file(), empty);
  context.reset();
  settings = std::make_unique<SettingsStore>(temp.path);
  context = make_context();
  deliver_due_snoozed_push_events(*context);
  EXPECT_EQ(test::read_file(settings_file()), empty);
  EXPECT_TRUE(desktop.toast_contents().empty());
}

TEST_F(SnoozeTest, SnoozesDuringADeliveryLoseNothingAndNeverWait) {
  // Events 1 and 2 are due at 900 s. The toast of event 3 is shown before the delivery, so it has
  // index 0 on the fake desktop.
  ASSERT_TRUE(snooze_push_event(*context, event_of(1)));
  ASSERT_TRUE(snooze_push_event(*context, event_of(2)));
  clock.advance(900s);
  ASSERT_TRUE(test::show_push_toast_now(*context, event_of(3), "/"));  // a toast on screen before the delivery
  // While the delivery shows its toasts, the user snoozes event 3 and, again, event 1 (now on screen).
  int during = 0;
  desktop.during_toast = [&](const platform::Toast&) {
    // Acts on the first toast of the delivery only, so each event is snoozed once while the second
    // toast is still to come.
    if (during++ != 0) return;
    // The snoozes run on a thread of their own, as a click from the desktop could. If the delivery
    // held the list's lock while showing toasts, they would block here, and the wait below reports
    // that as a failure.
    auto snoozes = std::async(std::launch::async, [&] {
      desktop.activate(0, "later");
      ASSERT_TRUE(snooze_push_event(*context, event_of(1, "Wieder")));
    });
    ASSERT_EQ(snoozes.wait_for(60s), std::future_status::ready) << "a snooze waited for the delivery";
  };
  deliver_due_snoozed_push_events(*context);
  // The hook refers to local variables of this test, so it is taken off the desktop, which
  // outlives them.
  desktop.during_toast = nullptr;
  const auto list = load_snoozed_push_events(*context);
  // Event 1 was delivered and snoozed again in the same run. The delivery may remove just the
  // entry it has shown, not whatever carries that id by then, or the new reminder would be lost.
  // Event 2 was shown and is gone.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].event.id, 3u);
  EXPECT_EQ(list[1].event, event_of(1, "Wieder"));
  EXPECT_EQ(list[1].show_at_unix, now() + 900);
  // Event 3 was put on screen directly and not by the delivery, so it has no line here.
  EXPECT_EQ(lines.outputs(), (std::vector<std::string>{"QuenToriva Windows-Push erneut erinnert: id=1",
                                                       "QuenToriva Windows-Push erneut erinnert: id=2"}));
}

TEST_F(SnoozeTest, SurviveARestartAndComeDueThere) {
  ASSERT_TRUE(snooze_push_event(*context, event_of(4)));
  context.reset();
  settings = std::make_unique<SettingsStore>(temp.path);
  // An hour passes while no context exists. The event was due after 900 s, so the first delivery
  // after the restart has to make up for it.
  clock.advance(3600s);
  context = make_context();
  deliver_due_snoozed_push_events(*context);
  EXPECT_EQ(shown_titles(), std::vector<std::string>{"Titel"});
  EXPECT_TRUE(stored_ids().empty());
}

TEST_F(SnoozeTest, PoisonedLockGivesUpWithItsMessages) {
  try {
    // An exception that leaves the change marks the lock as poisoned, since the list may be half
    // changed. From then on snoozing and delivering both have to give up instead of using it.
    context->push->snoozes.change([](auto&) { throw std::runtime_error("Halter gescheitert"); });
  } catch (const std::runtime_error&) {
  }
  auto snoozed = snooze_push_event(*context, event_of(1));
  ASSERT_FALSE(snoozed);
  // Snoozing hands its message to the caller; the delivery returns nothing and writes its own,
  // slightly different one as an error line.
  EXPECT_EQ(snoozed.error(), "Windows-Push-Snooze-Sperre konnte nicht gesetzt werden.");
  deliver_due_snoozed_push_events(*context);
  EXPECT_EQ(lines.errors(),
            std::vector<std::string>{"QuenToriva Windows-Push: Snooze-Sperre konnte nicht gesetzt werden."});
}

// Two snoozed events with a title and a body of 1 MiB each once made a settings file its reader
// refused at every later start.
TEST_F(SnoozeTest, HugeSnoozedEventsLeaveTheSettingsReadableAtTheNextStart) {
  // Stored in the same file as the snoozed events. Reading it back after the restart shows that
  // the file as a whole is still accepted.
  ASSERT_TRUE(set_setting(*settings, "windows_push_device_id", Json("geraet")));
  const std::string mebibyte(1024 * 1024, 'x');
  for (std::uint64_t id : {1, 2}) {
    WindowsPushEvent huge = event_of(id, mebibyte);
    huge.body = mebibyte;
    ASSERT_TRUE(test::show_push_toast_now(*context, huge, "/"));
    // Toasts are numbered from 0 and event ids here from 1, so id 1 clicks toast 0 and id 2 clicks
    // toast 1.
    desktop.activate(id - 1, "later");
  }
  EXPECT_TRUE(lines.errors().empty());
  context.reset();
  settings = std::make_unique<SettingsStore>(temp.path);
  context = make_context();
  EXPECT_EQ(get_setting(*settings, "windows_push_device_id").value(), std::optional<Json>(Json("geraet")));
  const auto list = load_snoozed_push_events(*context);
  ASSERT_EQ(list.size(), 2u);
  for (const auto& entry : list) {
    // The text is plain ASCII, so the cut falls exactly on the limit in bytes.
    EXPECT_EQ(entry.event.title, std::string(snoozed_text_limit, 'x'));
    EXPECT_EQ(entry.event.body, std::string(snoozed_text_limit, 'x'));
  }
}

TEST_F(SnoozeTest, EveryTextIsCutOnACharacterBoundaryAndALongTargetStaysUnusable) {
  // The single a shifts each two-byte ü to an odd offset, so a cut at an even limit lands in the
  // middle of one. Together these are 1 + 3000 * 2 = 6001 bytes.
  const std::string umlauts = "a" + [] {
    std::string out;
    for (int i = 0; i < 3000; ++i) out += "\xC3\xBC";
    return out;
  }();
  const std::string cut = umlauts.substr(0, snoozed_text_limit - 1);  // the last ü would be split
  const std::string long_path = "/" + std::string(5000, 'p');
  WindowsPushEvent event{.id = 7,
                         .title = umlauts,
                         .body = umlauts,
                         .target_path = long_path,
                         .event_type = umlauts,
                         .subtitle = umlauts,
                         .progress = 0.5f,
                         .progress_status = umlauts,
                         .progress_value = "kurz"};
  ASSERT_TRUE(snooze_push_event(*context, event));
  const auto list = load_snoozed_push_events(*context);
  ASSERT_EQ(list.size(), 1u);
  const WindowsPushEvent expected{.id = 7,
                                  .title = cut,
                                  .body = cut,
                                  .target_path = long_path.substr(0, snoozed_text_limit),
                                  .event_type = cut,
                                  .subtitle = cut,
                                  .progress = 0.5f,
                                  .progress_status = cut,
                                  .progress_value = "kurz"};
  // Compares the whole event after its way through the store: each long text is cut, while the
  // short progress value and the number come back unchanged. 0.5 has an exact binary form, so
  // comparing it for equality is sound.
  EXPECT_EQ(list[0].event, expected);

  // Too long for an internal path (2048 bytes at most) before the cut and after it.
  clock.advance(900s);
  deliver_due_snoozed_push_events(*context);
  ASSERT_EQ(desktop.toast_contents().size(), 1u);
  desktop.activate(0, "open");
  const auto opened = desktop.read(&test::FakePushPlatform::internal_navigations);
  ASSERT_EQ(opened.size(), 1u);
  // If the cut brought the path under 2048 bytes, an unusable target would turn into a different,
  // usable one, and the click would open a page nobody had sent.
  EXPECT_GT(opened[0].size(), 2048u);
}

// The list is bound by its size as stored alone: snoozes past the old count of 32 stay, and one
// that would pass the size is refused in one line that names it, while every stored one stays.
TEST_F(SnoozeTest, OnlyASnoozePastTheStoredSizeIsRefusedAndNamedAndNothingStoredGoes) {
  for (std::uint64_t id = 1; id <= 40; ++id) ASSERT_TRUE(snooze_push_event(*context, event_of(id)));
  EXPECT_EQ(stored_ids().size(), 40u);

  // Texts whose every byte is written as a six-byte escape: about 170 KiB per event.
  const std::string escaped(snoozed_text_limit, '\x01');
  // Starts with the 40 small events, which have to survive the refusal as well.
  std::vector<std::uint64_t> kept = stored_ids();
  // The upper end only stops the loop if nothing is ever refused; the loop normally ends at the
  // first error line, and that id is not added to kept.
  for (std::uint64_t id = 101; id <= 130; ++id) {
    WindowsPushEvent event{.id = id,
                           .title = "Titel",
                           .body = escaped,
                           .target_path = escaped,
                           .event_type = escaped,
                           .subtitle = escaped,
                           .progress_status = escaped,
                           .progress_value = escaped};
    ASSERT_TRUE(test::show_push_toast_now(*context, event, "/"));
    // The newest toast has the highest index, so this clicks the event shown just above.
    desktop.activate(desktop.toast_contents().size() - 1, "later");
    if (!lines.errors().empty()) break;
    kept.push_back(id);
  }
  ASSERT_EQ(lines.errors().size(), 1u) << "no snooze was refused";
  const std::uint64_t refused = kept.back() + 1;
  // At least one of the large events was accepted. Had 101 been refused already, kept would end at
  // 40 and this would be 41.
  EXPECT_GT(refused, 101u);
  EXPECT_EQ(lines.errors()[0], "QuenToriva Windows-Push: Die Benachrichtigung " + std::to_string(refused) +
                                   " wurde nicht zurückgestellt: Die Liste der zurückgestellten Benachrichtigungen "
                                   "ist voll.");
  EXPECT_EQ(stored_ids(), kept);
  // The 64 KiB leave room for what the file holds around the list.
  EXPECT_LT(std::filesystem::file_size(settings_file()), snoozed_list_byte_limit + 64 * 1024);

  // Snoozing a stored one again replaces it in place of growing the list.
  ASSERT_TRUE(snooze_push_event(*context, event_of(kept.back())));
  EXPECT_EQ(stored_ids().size(), kept.size());
}

// Snoozes with the file writer: each one is in the list at once; while a write waits, thousands
// more cost no write of their own, and the exit's finish writes the newest list with every one.
TEST_F(SnoozeTest, WritesBehindAreCoalescedAndTheExitKeepsEverySnooze) {
  test::HeldWriter hold;
  BackgroundWriter writer(hold.options());
  // Raised in the writer's hook and read by the test, which may be on different threads.
  std::atomic<int> writes = 0;
  // The held hook is copied into the capture before the new one takes its place, so the new hook
  // can still call it. It counts before it blocks, which makes the held write count too.
  writer.options.before_write = [&, held = writer.options.before_write](std::string_view slot) {
    ++writes;
    held(slot);
  };
  context = new_push_context(desktop.platform(), *settings,
                             {.service = test::offline_push_service(), .clock = clock.clock(), .file_writer = &writer})
                .value();
  constexpr std::uint64_t count = 3000;
  ASSERT_TRUE(snooze_push_event(*context, event_of(1)));
  // The first write has to be under way before the others are queued. Otherwise they could join
  // it, and the number of writes below would depend on timing.
  ASSERT_TRUE(hold.wait_until_entered());
  for (std::uint64_t id = 2; id <= count; ++id) ASSERT_TRUE(snooze_push_event(*context, event_of(id)));
  EXPECT_EQ(load_snoozed_push_events(*context).size(), count) << "in memory at once";
  EXPECT_FALSE(std::filesystem::exists(settings_file())) << "nothing written while the writer is held";
  // Released before finishing, because finish_writes() has to wait for the write that is being
  // held.
  hold.release();
  finish_writes(writer);
  EXPECT_EQ(writes.load(), 2) << "the held write and one for everything after it";
  EXPECT_TRUE(lines.errors().empty());
  // A second store on the same folder, so the count comes from the file and not from the memory of
  // the first.
  SettingsStore reread(temp.path);
  const auto stored = get_setting(reread, snoozed_events_key);
  // Two levels: the read succeeded, and the key is present.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->size(), count);
}

TEST(SnoozeTime, AdditionsSaturateAndTimesBefore1970CountAsZero) {
  // Plain unsigned addition would wrap round to 889, a time long past, and the reminder would be
  // due at once.
  EXPECT_EQ(saturating_add(std::numeric_limits<std::uint64_t>::max() - 10, 900),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_add(1, 900), 901u);
  // Five seconds before 1970; taken over as an unsigned number, -5 would become a time in the far
  // future.
  Clock early{.wall_now = [] { return std::chrono::system_clock::time_point(-5s); }};
  EXPECT_EQ(unix_seconds_now(early), 0u);
  // Fractions are cut off and not rounded: 999 ms more still count as the same second.
  Clock late{.wall_now = [] { return std::chrono::system_clock::time_point(1767225600s + 999ms); }};
  EXPECT_EQ(unix_seconds_now(late), 1767225600u);
}

}  // namespace
}  // namespace qv
