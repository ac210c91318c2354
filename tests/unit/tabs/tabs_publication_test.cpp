/*
 * Checks how the tab state becomes a script for the main web view: a snapshot is taken from the
 * guarded fields, written as JSON and placed in a script that sets a global variable and sends an
 * event. The tests change the guarded fields directly and compare the script recorded by the
 * headless desktop. Publishing from the main thread evaluates at once; from another thread it
 * waits for run_pending_tasks().
 */
#include "tabs/tabs_publication.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/json.hpp"
#include "support/tabs_fixture.hpp"

namespace qv {
namespace {

using test::child_id;
using test::poison;
using test::service;
using test::headless::evaluations;
using test::headless::run_pending_tasks;

using TabsPublication = test::TabsFixture;

// The same JSON stands in the script twice, as the global value for code that reads it later and
// as the event's detail for listeners. The comparison covers the whole text, so line breaks and
// key order count too.
std::string expected_script(const std::string& json) {
  return "\nwindow.quentorivaWindowsTabsState = " + json +
         ";\ndocument.dispatchEvent(new CustomEvent('quentoriva:windows-tabs-state', {\n    detail: " + json +
         "\n}));\n";
}

TEST_F(TabsPublication, FreshStateGivesTheMainTabOnly) {
  open_main_window();
  publish_tabs_state(app);
  const std::string json = R"({"activeId":"main","loadingIds":[],"maxTabs":50,"tabs":[{"id":"main","primary":true,)"
                           R"("title":"QuenToriva","url":")" +
                           service("/") + R"("}]})";
  EXPECT_EQ(evaluations("main"), std::vector<std::string>{expected_script(json)});
}

TEST_F(TabsPublication, LoadingIdsArePublishedThePendingActivationIsNot) {
  app.tabs->tabs.change([](TabList& tabs) {
    tabs.push_back({child_id(1), "Eins", service("/eins/"), false});
    tabs.push_back({child_id(2), "Zwei", service("/zwei/"), false});
  });
  // The pending activation must leave no trace: activeId stays "main", and the count of four keys
  // excludes an extra field for it.
  app.tabs->pending_activation_id.change([](auto& pending) { pending = child_id(2); });
  // Inserted as 2, 1 but expected as 1, 2: the ids are published in sorted order, not in the order
  // in which loading began.
  app.tabs->loading_ids.change([](auto& ids) { ids = {child_id(2), child_id(1)}; });

  const auto json = parse_json_strict(tabs_state_json(take_tabs_state_snapshot(*app.tabs)));
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(json->size(), 4u);
  EXPECT_EQ(json->at("activeId"), "main");
  EXPECT_EQ(json->at("loadingIds"), Json::array({child_id(1), child_id(2)}));
  EXPECT_TRUE(json->at("maxTabs").is_number_unsigned());
  EXPECT_EQ(json->at("maxTabs"), 50);
  ASSERT_EQ(json->at("tabs").size(), 3u);
  EXPECT_EQ(json->at("tabs")[2],
            Json::parse(R"({"id":")" + child_id(2) + R"(","primary":false,"title":"Zwei","url":")" + service("/zwei/") +
                        "\"}"));
}

TEST_F(TabsPublication, TitlesWithQuotesAndBackslashesArriveUnchanged) {
  // The title holds what could end a string, a script element or, as U+2028, a line. The last two
  // must not appear literally in the JSON, yet parsing it has to give back the same title.
  const std::string title = "Kurs \"A\\B\" </script> \u2028 Ende";
  app.tabs->tabs.change([&](TabList& tabs) { tabs[0].title = title; });
  const std::string json = tabs_state_json(take_tabs_state_snapshot(*app.tabs));
  EXPECT_NE(json.find(R"("title":"Kurs \"A\\B\" )"), std::string::npos) << json;
  EXPECT_EQ(json.find("</script>"), std::string::npos);
  EXPECT_EQ(json.find("\u2028"), std::string::npos);
  auto parsed = parse_json_strict(json);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->at("tabs")[0].at("title"), title);
  EXPECT_EQ(tabs_state_script(json), expected_script(json));
}

TEST_F(TabsPublication, WithoutAMainWebViewNothingIsEvaluated) {
  publish_tabs_state(app);
  EXPECT_TRUE(test::headless::records_of("evaluate_script").empty());
}

TEST_F(TabsPublication, EvaluationFailureIsIgnored) {
  open_main_window();
  test::headless::set_failure("evaluate_script", "kaputt");
  publish_tabs_state(app);
  // The failing call is recorded, so the attempt was made; the error goes no further and prints
  // nothing.
  EXPECT_EQ(test::headless::records_of("evaluate_script").size(), 1u);
  EXPECT_TRUE(lines.empty());
}

TEST_F(TabsPublication, PublicationFromAnotherThreadTakesItsSnapshotOnTheMainThread) {
  open_main_window();
  std::thread loader([this] { publish_tabs_state(app); });
  // After the join the other thread has surely finished, so the empty result means that its
  // publication is queued and not merely late.
  loader.join();
  EXPECT_TRUE(evaluations("main").empty());

  // A newer change on the main thread, published at once; the queued publication comes later and
  // must not bring back the older state.
  app.tabs->tabs.change([](TabList& tabs) { tabs[0].title = "Neu"; });
  publish_tabs_state(app);
  ASSERT_EQ(evaluations("main").size(), 1u);
  EXPECT_EQ(run_pending_tasks(), 1u);

  const auto scripts = evaluations("main");
  ASSERT_EQ(scripts.size(), 2u);
  // Equal scripts show that the queued task reads the state when it runs. A snapshot taken on the
  // other thread would carry the old title.
  EXPECT_EQ(scripts[1], scripts[0]);
  EXPECT_NE(scripts[1].find(R"("title":"Neu")"), std::string::npos);
}

TEST_F(TabsPublication, PoisonedLocksPublishTheirDefaults) {
  // Values other than the defaults are set before the locks fail; the published defaults therefore
  // cannot be the stored values. An unreadable list gives an empty array, without even the main
  // tab.
  app.tabs->active_id.change([](std::string& id) { id = child_id(1); });
  app.tabs->loading_ids.change([](auto& ids) { ids.insert(child_id(1)); });
  poison(app.tabs->tabs);
  poison(app.tabs->active_id);
  poison(app.tabs->loading_ids);
  open_main_window();
  publish_tabs_state(app);
  EXPECT_EQ(evaluations("main"),
            std::vector<std::string>{expected_script(R"({"activeId":"main","loadingIds":[],"maxTabs":50,"tabs":[]})")});
}

}  // namespace
}  // namespace qv
