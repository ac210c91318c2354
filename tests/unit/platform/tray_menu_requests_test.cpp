// What the tray menu answers to a host's requests, as any client of the session bus may send them.
#include "platform/tray.hpp"
#include "platform/tray_menu_requests.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tray_menu = qv::platform::tray_menu;
using qv::platform::TrayMenuEntry;

namespace {

// Request ids count from one in this order, with 0 for the root, so these four entries make ids 0
// to 4 known. The second entry carries the same true third value as the clickable ones, so its
// last value alone has to keep its clicks from counting.
const std::vector<TrayMenuEntry> menu{{"info", "Info", false, false},
                                      {"", "", true, true},
                                      {"learn", "Lernen", true, false},
                                      {"mail", "Postfach", true, false}};

TEST(TrayMenuRequests, PropertyRequestsNameEachKnownIdOnceAndNoMoreThanTheMenuHas) {
  struct Case {
    std::string name;
    std::vector<std::int32_t> ids;
    std::optional<std::vector<std::int32_t>> answered;  // none: refused
  };
  // The limit is five ids, the four entries plus the root, and repeats count towards it: five
  // zeros pass and shrink to one, while 0, 1, 2, 3, 4, 4 is refused although each of its ids is
  // known. Unknown ids are dropped without failing the request.
  const std::vector<Case> cases{
      {"empty: every id", {}, std::vector<std::int32_t>{0, 1, 2, 3, 4}},
      {"in the order asked", {4, 0, 2}, std::vector<std::int32_t>{4, 0, 2}},
      {"repeated ids once", {3, 3, 1, 3, 1}, std::vector<std::int32_t>{3, 1}},
      {"unknown ids skipped", {-1, 5, 2147483647, 2}, std::vector<std::int32_t>{2}},
      {"as many as the menu has", {0, 0, 0, 0, 0}, std::vector<std::int32_t>{0}},
      {"one more than the menu has", {0, 1, 2, 3, 4, 4}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto answer = tray_menu::property_ids(c.ids, menu.size());
    if (c.answered) {
      // A missing answer has to end the test here, because the next line dereferences it.
      ASSERT_TRUE(answer.has_value()) << c.name;
      EXPECT_EQ(*answer, *c.answered) << c.name;
    } else {
      EXPECT_FALSE(answer.has_value()) << c.name;
    }
  }
  // A million repeated ids are refused before anything is looked at.
  const std::vector<std::int32_t> flood(1'000'000, 4);
  // Id 4 is known and the list would shrink to a single entry, so its length is the one reason for
  // the refusal.
  EXPECT_FALSE(tray_menu::property_ids(flood, menu.size()).has_value());
}

TEST(TrayMenuRequests, PropertyNamesAreReadOnceIntoTheWantedSetAndAnOverLongListIsRefused) {
  using std::string_view;
  struct Case {
    std::string name;
    std::vector<string_view> names;
    std::optional<unsigned> wanted;  // none: refused
  };
  // No names and no known names are different answers: an empty list selects every property, while
  // a list of unknown names selects none and gives 0, which is still an answer and not a refusal.
  // Names match by case, so "Label" counts as unknown.
  const std::vector<Case> cases{
      {"empty: every property", {}, tray_menu::every_property},
      {"known ones, repeats once", {"label", "icon-name", "label", "enabled"},
       unsigned(tray_menu::property_label | tray_menu::property_enabled)},
      {"none known", {"icon-name", "Label", ""}, 0u},
      {"as many as may come", std::vector<string_view>(tray_menu::max_property_names, "visible"),
       unsigned(tray_menu::property_visible)},
      {"one more", std::vector<string_view>(tray_menu::max_property_names + 1, "visible"), std::nullopt},
      {"four million", std::vector<string_view>(4'000'000, "label"), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto wanted = tray_menu::wanted_properties(c.names);
    // Comparing whether both sides hold a value comes first, since the guarded comparison below
    // would silently pass over a request that was wrongly refused or wrongly accepted.
    EXPECT_EQ(wanted.has_value(), c.wanted.has_value()) << c.name;
    if (wanted && c.wanted) {
      EXPECT_EQ(*wanted, *c.wanted) << c.name;
    }
  }
}

TEST(TrayMenuRequests, ClicksOfEnabledItemsAreMergedAndGroupsAreBounded) {
  using Event = tray_menu::MenuEvent;
  struct Case {
    std::string name;
    std::vector<Event> events;
    std::vector<std::size_t> clicked;
    std::vector<std::int32_t> id_errors;
  };
  // A click is answered with the entry's index in the menu, which is the id less one: id 4 becomes
  // 3. The id is checked whatever the event's name is, so -3 is reported although it was merely
  // hovered.
  const std::vector<Case> cases{
      {"one click", {{4, "clicked"}}, {3}, {}},
      {"repeated clicks merged, first order kept",
       {{4, "clicked"}, {3, "clicked"}, {4, "clicked"}, {3, "clicked"}, {4, "clicked"}},
       {3, 2},
       {}},
      {"disabled item, separator and root reach nobody", {{1, "clicked"}, {2, "clicked"}, {0, "clicked"}}, {}, {}},
      {"other events are no clicks", {{4, "hovered"}, {4, "opened"}, {4, "Clicked"}}, {}, {}},
      {"unknown ids reported once", {{9, "clicked"}, {-3, "hovered"}, {9, "clicked"}, {3, "clicked"}}, {2}, {9, -3}},
  };
  for (const auto& c : cases) {
    const auto answer = tray_menu::judge_events(c.events, menu);
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_EQ(answer->clicked, c.clicked) << c.name;
    EXPECT_EQ(answer->id_errors, c.id_errors) << c.name;
  }
  // A group of exactly the greatest allowed length is still accepted, and its clicks merge into
  // one.
  const std::vector<Event> most(tray_menu::max_group_events, Event{4, "clicked"});
  const auto bounded = tray_menu::judge_events(most, menu);
  ASSERT_TRUE(bounded.has_value());
  EXPECT_EQ(bounded->clicked, std::vector<std::size_t>{3});
  const std::vector<Event> flood(20'000, Event{3, "clicked"});
  EXPECT_FALSE(tray_menu::judge_events(flood, menu).has_value());
  // One event more than the limit is refused. Taking that many from the span requires the limit to
  // stay below the 20,000 events of the flood.
  EXPECT_FALSE(tray_menu::judge_events(std::span(flood).first(tray_menu::max_group_events + 1), menu).has_value());
}

}  // namespace
