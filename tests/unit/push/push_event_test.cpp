// Push event records as the service sends them and as the snooze list keeps them.
#include "push/push_event.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "push/records.hpp"

namespace qv {
namespace {

// Leaves the optional fields at their defaults. Its texts match those in base below, so a row
// built from base can expect plain with the same id.
WindowsPushEvent plain(std::uint64_t id) { return {.id = id, .title = "T", .body = "B", .target_path = "/p"}; }

struct EventCase {
  std::string name;
  std::string json;
  // Compared as a whole record, so a field that is wrongly filled fails a row just as a missing
  // one does.
  std::optional<WindowsPushEvent> expected;  // none: invalid
  friend void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }
};

class EventReading : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventReading, ReadsOrRefuses) {
  const EventCase& c = GetParam();
  auto event = deserialize_windows_push_event(c.json);
  // Refusal rows end here; going on would read a value that is not there.
  if (!c.expected) {
    EXPECT_FALSE(event) << c.json;
    return;
  }
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ(*event, *c.expected);
}

// Holds neither braces nor an id, so that a row can put its own id in front and further members
// behind.
const std::string base = R"("title":"T","body":"B","target_path":"/p")";

// Works on its own copy of the event and returns it, so an expected record can be written as one
// expression inside the table.
WindowsPushEvent with(WindowsPushEvent event, auto change) {
  change(event);
  return event;
}

// An id must be written as a plain integer from 0 to 2^64 - 1: 18446744073709551615 passes and one
// more fails, as do 42.0 and 1e3 although their values are whole. Null counts as absent for the
// subtitle and the progress fields, but is an error for the title and the event type. A known key
// given twice refuses the record, while unknown keys are skipped even when they repeat or hold
// repeats.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventReading,
    ::testing::Values(
        EventCase{"Plain", "{\"id\":42," + base + "}", plain(42)},
        EventCase{"LargestId", "{\"id\":18446744073709551615," + base + "}", plain(18446744073709551615u)},
        EventCase{"IdAboveRange", "{\"id\":18446744073709551616," + base + "}", std::nullopt},
        EventCase{"IdNegative", "{\"id\":-1," + base + "}", std::nullopt},
        EventCase{"IdWholeFloat", "{\"id\":42.0," + base + "}", std::nullopt},
        EventCase{"IdExponent", "{\"id\":1e3," + base + "}", std::nullopt},
        EventCase{"IdText", "{\"id\":\"42\"," + base + "}", std::nullopt},
        EventCase{"IdMissing", "{" + base + "}", std::nullopt},
        EventCase{"TitleNull", R"({"id":1,"title":null,"body":"B","target_path":"/p"})", std::nullopt},
        EventCase{"TitleNumber", R"({"id":1,"title":5,"body":"B","target_path":"/p"})", std::nullopt},
        EventCase{"TargetMissing", R"({"id":1,"title":"T","body":"B"})", std::nullopt},
        EventCase{"TypeAbsentIsEmpty", "{\"id\":1," + base + "}", plain(1)},
        EventCase{"TypeNull", "{\"id\":1," + base + ",\"event_type\":null}", std::nullopt},
        EventCase{
            "OptionalsNull",
            "{\"id\":1," + base + R"(,"subtitle":null,"progress":null,"progress_status":null,"progress_value":null})",
            plain(1)},
        EventCase{"Everything",
                  "{\"progress_value\":\"3 von 10\",\"id\":7," + base +
                      R"(,"event_type":"arena","subtitle":" S ","progress":0.3,"progress_status":"läuft"})",
                  with(plain(7),
                       [](auto& e) {
                         e.event_type = "arena";
                         // The blanks around the subtitle have to survive, since texts are kept as
                         // sent and not trimmed.
                         e.subtitle = " S ";
                         // The JSON number 0.3 is narrowed to float, so the expected value carries
                         // the F suffix; a comparison with the double would fail. Numbers beyond
                         // the float range, such as 1e300 or -1e39, turn into infinity of the same
                         // sign instead of being refused.
                         e.progress = 0.3F;
                         e.progress_status = "läuft";
                         e.progress_value = "3 von 10";
                       })},
        EventCase{"ProgressInteger", "{\"id\":1," + base + ",\"progress\":1}",
                  with(plain(1), [](auto& e) { e.progress = 1.0F; })},
        EventCase{"ProgressBeyondFloat", "{\"id\":1," + base + ",\"progress\":1e300}",
                  with(plain(1), [](auto& e) { e.progress = std::numeric_limits<float>::infinity(); })},
        EventCase{"ProgressBelowFloat", "{\"id\":1," + base + ",\"progress\":-1e39}",
                  with(plain(1), [](auto& e) { e.progress = -std::numeric_limits<float>::infinity(); })},
        EventCase{"ProgressText", "{\"id\":1," + base + ",\"progress\":\"0.5\"}", std::nullopt},
        EventCase{"SubtitleObject", "{\"id\":1," + base + ",\"subtitle\":{}}", std::nullopt},
        EventCase{"UnknownKeysSkipped", "{\"id\":1," + base + R"(,"extra":{"a":[1,{"b":null}]},"more":[]})", plain(1)},
        EventCase{"TitleTwice", R"({"id":1,"title":"T","title":"U","body":"B","target_path":"/p"})", std::nullopt},
        EventCase{"UnknownKeysWithRepeatsInsideAndTwice",
                  "{\"x\":{\"a\":1,\"a\":2},\"id\":1," + base + R"(,"x":[{"b":0,"b":0}]})", plain(1)},
        EventCase{"TextsKeptAsSent", R"({"id":1,"title":"  T\n","body":"","target_path":" "})",
                  WindowsPushEvent{.id = 1, .title = "  T\n", .body = "", .target_path = " "}},
        EventCase{"ArrayOfFour", R"([9,"T","B","/p"])", plain(9)},
        EventCase{"ArrayOfNine", R"([9,"T","B","/p","mail",null,0.5,"s","v"])",
                  with(plain(9),
                       [](auto& e) {
                         // The array form goes by position: id, title, body, target path, event
                         // type, subtitle, progress, status, value. The null in sixth place leaves
                         // the subtitle absent. Four values are enough, as everything after the
                         // target path may be left out, but three or ten are refused.
                         e.event_type = "mail";
                         e.progress = 0.5F;
                         e.progress_status = "s";
                         e.progress_value = "v";
                       })},
        EventCase{"ArrayOfThree", R"([9,"T","B"])", std::nullopt},
        EventCase{"ArrayOfTen", R"([9,"T","B","/p","",null,null,null,null,null])", std::nullopt},
        EventCase{"ArrayTypeNull", R"([9,"T","B","/p",null])", std::nullopt},
        EventCase{"TrailingText", "{\"id\":1," + base + "} x", std::nullopt},
        EventCase{"NotARecord", R"("event")", std::nullopt}, EventCase{"Null", "null", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(PushEvents, WrittenAndReadBackEqualInEveryField) {
  // The rows sit at the edges: the smallest and largest id, an empty subtitle, which must not come
  // back as an absent one, and both infinities.
  const std::vector<WindowsPushEvent> events{
      plain(0),
      with(plain(18446744073709551615u),
           [](auto& e) {
             e.event_type = "Arena-Challenge";
             e.subtitle = "";
             e.progress = 0.3F;
             e.progress_status = "Status";
             e.progress_value = "3 von 10";
           }),
      with(plain(5), [](auto& e) { e.progress = std::numeric_limits<float>::infinity(); }),
      with(plain(6), [](auto& e) { e.progress = -std::numeric_limits<float>::infinity(); }),
  };
  for (const WindowsPushEvent& event : events) {
    const Json written = serialize_windows_push_event(event);
    // All nine members are written for each event; an absent optional becomes null instead of
    // being left out.
    EXPECT_EQ(written.size(), 9u);
    // The record goes through real text and back, so number formatting is tested too. JSON has no
    // infinity, and null would read back as absent, so the last two rows pass only if a number
    // beyond the float range is written.
    auto text = parse_json_strict(dump_json(written));
    ASSERT_TRUE(text) << text.error();
    auto back = windows_push_event_from_json_object(*text);
    ASSERT_TRUE(back) << back.error() << " " << dump_json(written);
    EXPECT_EQ(*back, event) << dump_json(written);
  }
  const Json plain_written = serialize_windows_push_event(plain(1));
  EXPECT_TRUE(plain_written.at("subtitle").is_null());
  EXPECT_TRUE(plain_written.at("progress").is_null());
  // The float is widened to double without rounding, so 0.3F appears as 0.30000001192092896.
  // Reading narrows it to the same float again, which keeps the round trip exact.
  EXPECT_EQ(
      serialize_windows_push_event(with(plain(1), [](auto& e) { e.progress = 0.3F; })).at("progress").get<double>(),
      0.30000001192092896);
}

TEST(PushEvents, ObjectAndArrayReadersTakeOnlyTheirForm) {
  // The general reader accepts either form; these two take one each, so the same four values are
  // refused as an array here and read by the array reader below.
  EXPECT_FALSE(windows_push_event_from_json_object(Json::parse(R"([1,"T","B","/p"])")));
  EXPECT_FALSE(windows_push_event_from_json_array(Json::parse(R"({"id":1,"title":"T","body":"B","target_path":"/"})")));
  EXPECT_TRUE(windows_push_event_from_json_array(Json::parse(R"([1,"T","B","/p"])")));
}

TEST(SnoozedEvents, ListReadsBothFormsAndOneBadEntrySpoilsIt) {
  // The forms mix freely: the first entry is an object around an event in array form, the second a
  // pair around an event in object form.
  const Json good = Json::parse(R"([{"show_at_unix":100,"event":[1,"T","B","/p"]},
                                     [200,{"id":2,"title":"T","body":"B","target_path":"/p"}]])");
  auto list = snoozed_push_events_from_json(good);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (std::vector<SnoozedWindowsPushEvent>{{100, plain(1)}, {200, plain(2)}}));

  // The first list begins with a valid entry, yet the missing time in its second one refuses
  // everything. The others break one rule each: a third value in a pair, a negative or null time,
  // a null event, and a single object or a text where a list belongs.
  for (const char* bad : {R"([{"show_at_unix":100,"event":[1,"T","B","/p"]},{"event":[2,"T","B","/p"]}])",
                          R"([[100,[1,"T","B","/p"],0]])", R"([{"show_at_unix":-1,"event":[1,"T","B","/p"]}])",
                          R"([{"show_at_unix":null,"event":[1,"T","B","/p"]}])", R"([{"show_at_unix":1,"event":null}])",
                          R"({"show_at_unix":1,"event":[1,"T","B","/p"]})", R"("x")"}) {
    EXPECT_FALSE(snoozed_push_events_from_json(Json::parse(bad))) << bad;
  }
  // 0.25 is exact in binary, so this comparison tests the entry's structure and not the rounding.
  const SnoozedWindowsPushEvent entry{123, with(plain(3), [](auto& e) { e.progress = 0.25F; })};
  auto back = snoozed_windows_push_event_from_json_object(serialize_snoozed_windows_push_event(entry));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, entry);
}

struct PollCase {
  std::string name;
  std::string body;
  bool valid;
  // Rows for refused answers leave this at 0; it is read only when the answer is valid.
  std::size_t events = 0;
  friend void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }
};

class PollAnswerReading : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollAnswerReading, ReadsTheWholeAnswerOrNothing) {
  const PollCase& c = GetParam();
  auto answer = read_service_answer(c.body, poll_answer_shape);
  ASSERT_EQ(answer.has_value(), c.valid) << c.body;
  if (answer) {
    // Absent and null events both count as an empty list, which is why the two rows without events
    // expect 0 and are still valid.
    EXPECT_EQ(answer->events.value_or(std::vector<WindowsPushEvent>{}).size(), c.events);
  }
}

// The array form needs its four places, so three are refused. An event that cannot be read takes
// the whole answer with it: in OneBadEventSpoilsAll the first event is good, but the second has
// three values and nothing is delivered. Repeated keys matter just where the key is read, so "id"
// twice inside an event refuses the answer while "meta" twice is skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, PollAnswerReading,
    ::testing::Values(
        PollCase{"NoEvents", R"({"success":true})", true, 0},
        PollCase{"NullEvents", R"({"success":true,"events":null})", true, 0},
        PollCase{"TwoEvents", R"({"success":true,"events":[[1,"T","B","/"],[2,"T","B","/"]]})", true, 2},
        PollCase{"OneBadEventSpoilsAll", R"({"success":true,"events":[[1,"T","B","/"],[2,"T","B"]]})", false},
        PollCase{"EventsNotArray", R"({"success":true,"events":{}})", false},
        PollCase{"EventsTwice", R"({"success":true,"events":[],"events":[]})", false},
        PollCase{"ArrayForm", R"([true,[[1,"T","B","/"]],null,null])", true, 1},
        PollCase{"ArrayFormOfThree", R"([true,[],null])", false}, PollCase{"SuccessMissing", R"({"events":[]})", false},
        PollCase{"DuplicateInsideEvent",
                 R"({"success":true,"events":[{"id":1,"id":2,"title":"T","body":"B","target_path":"/"}]})", false},
        // An extension of the service, whatever it holds, is skipped.
        PollCase{"ExtensionWithRepeatedKeys", R"({"success":true,"extra":{"a":1,"a":2},"events":[[1,"T","B","/"]]})",
                 true, 1},
        PollCase{"ExtensionInsideAnEvent",
                 R"({"success":true,"events":[{"id":1,"meta":{"k":[{"x":1,"x":1}]},"title":"T","body":"B",)"
                 R"("target_path":"/","meta":0}]})",
                 true, 1},
        PollCase{"ExtensionInsideAnEventOfTheArrayForm",
                 R"([true,[{"id":1,"title":"T","body":"B","target_path":"/","x":{"a":1,"a":2}}],null,null])", true, 1},
        PollCase{"TitleTwiceBesideAnExtension",
                 R"({"success":true,"extra":{},"events":[{"id":1,"title":"T","title":"U","body":"B","target_path":"/"}]})",
                 false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qv
