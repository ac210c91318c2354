/*
 * Exercises the tab model: label and id rules, title clean-up, the shared state whose fields carry
 * separate locks, and the JSON form of a stored session. Rules with many inputs are held as tables
 * of cases run by one loop, and a failure prints the input or the name of its case. Tests that
 * need a state build a fresh one, so they do not depend on running order. Session JSON is read
 * back both straight from the writer's value and from text that first passes the strict parser.
 */
#include "tabs/tabs_state.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/json.hpp"
#include "support/tabs_fixture.hpp"

namespace qv {
namespace {

using test::child_id;
using test::poison;
using test::service;

// A child label is "tab-" followed by exactly 32 hex digits, so 31 or 33 digits, a "g" or a
// trailing blank are refused. The digits may be upper case, but "main" and the prefix must match
// in case.
TEST(TabLabel, AcceptsMainAndChildLabelsOnly) {
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  const struct {
    std::string label;
    bool accepted;
  } cases[] = {
      {"main", true},
      {"Main", false},
      {"MAIN", false},
      {"document", false},
      {"", false},
      {"tab-", false},
      {"tab-" + hex32, true},
      {"tab-0123456789ABCDEF0123456789ABCDEF", true},
      {"tab-" + hex32.substr(0, 31), false},
      {"tab-" + hex32 + "0", false},
      {"tab-0123456789abcdef0123456789abcdeg", false},
      {"Tab-" + hex32, false},
      {"tab_" + hex32, false},
      {"tab-" + hex32.substr(0, 31) + " ", false},
      {"main ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_tab_label(c.label), c.accepted) << '"' << c.label << '"';
    // One column serves both predicates: "main" is a tab label but no child label, and for every
    // other row the two must agree.
    EXPECT_EQ(is_child_tab_label(c.label), c.accepted && c.label != "main") << '"' << c.label << '"';
  }
}

TEST(TabLabel, NewIdsAreRandomVersionFourChildLabels) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = new_tab_id();
    // ASSERT rather than EXPECT, because the lines below dereference the id, and after the length
    // check they index into it.
    ASSERT_TRUE(id.has_value()) << id.error();
    ASSERT_EQ(id->size(), 36u);
    EXPECT_TRUE(is_child_tab_label(*id)) << *id;
    // Stricter than is_child_tab_label, which also takes upper-case digits: generated ids are
    // lower case only. substr(4) skips the "tab-" prefix.
    for (char c : id->substr(4)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *id;
    EXPECT_EQ((*id)[4 + 12], '4') << *id;                                          // version nibble
    // The two top bits of this digit are fixed to 10, which leaves 1000 to 1011, that is 8, 9, a
    // or b.
    EXPECT_NE(std::string("89ab").find((*id)[4 + 16]), std::string::npos) << *id;  // variant bits
    seen.insert(*id);
  }
  // A repeated id would collapse in the set and leave fewer than 200 entries.
  EXPECT_EQ(seen.size(), 200u);
}

// White space runs, Unicode spaces included, shrink to one space, the ends are trimmed, and a
// title with nothing left becomes the default name. The cut to 120 characters comes after that and
// is not followed by another trim: 119 letters, three spaces and "b" shrink to 121 characters, and
// the cut leaves the space at the end. An invalid byte turns into U+FFFD. The "\xFF" literal is
// split because a following "b" would be read as part of the hex escape.
TEST(TabTitle, Normalisation) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, four bytes
  std::string emojis120, emojis121;
  for (int i = 0; i < 120; ++i) emojis120 += emoji;
  // 121 emojis are 484 bytes and must come back as 480, which shows that the limit counts code
  // points, not bytes.
  emojis121 = emojis120 + emoji;
  const struct {
    std::string title;
    std::string expected;
  } cases[] = {
      {"  Kurs\n  Mathe\t", "Kurs Mathe"},
      {std::string(130, 'a'), std::string(120, 'a')},
      {std::string(120, 'a'), std::string(120, 'a')},
      {"\u00A0\u00A0\u00A0", "QuenToriva"},
      {"\u3000\u3000", "QuenToriva"},
      {"", "QuenToriva"},
      {" \t\r\n\v\f", "QuenToriva"},
      {emojis121, emojis120},
      {std::string(119, 'a') + "   b", std::string(119, 'a') + " "},  // the 120th character is the space
      {std::string(118, 'a') + " bc", std::string(118, 'a') + " b"},
      {"a\u2028b\u200Ac\u0085d\u1680e\u202Ff\u205Fg\u2029h", "a b c d e f g h"},
      {"a\u200Bb", "a\u200Bb"},  // a zero-width space is no white space
      {"Kurs \"A\" \\ B", "Kurs \"A\" \\ B"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_tab_title(c.title), c.expected) << c.title;
}

TEST(TabsState, FreshStateHoldsOnlyTheMainTab) {
  auto state = new_windows_tabs_state();
  const WindowsTabEntry main{"main", "QuenToriva", service("/"), true};
  // Here and below, the fallback given to snapshot_or differs from the expected value, so a read
  // that fell back could not pass.
  EXPECT_EQ(state->tabs.snapshot_or({}), TabList{main});
  EXPECT_EQ(state->active_id.snapshot_or(""), "main");
  EXPECT_EQ(state->pending_activation_id.snapshot_or("x"), std::nullopt);
  EXPECT_EQ(state->child_init_script.snapshot_or("x"), std::nullopt);
  EXPECT_TRUE(state->loading_ids.snapshot_or({"x"}).empty());
  EXPECT_FALSE(state->restore_started.load());
}

TEST(TabsState, LookUpsAnswerAndReleaseTheirLock) {
  auto state = new_windows_tabs_state();
  state->tabs.change([](TabList& tabs) { tabs.push_back({child_id(1), "Eins", service("/kurs/"), false}); });

  // The lock is a temporary that lives until the end of the full expression. It is therefore
  // released before the next line locks the same field again.
  EXPECT_EQ(find_tab_entry_cloned(*state->tabs.lock(), child_id(1)),
            std::optional(WindowsTabEntry{child_id(1), "Eins", service("/kurs/"), false}));
  EXPECT_EQ(find_tab_entry_cloned(*state->tabs.lock(), child_id(2)), std::nullopt);
  EXPECT_TRUE(tabs_contain_label(*state->tabs.lock(), "main"));
  EXPECT_FALSE(tabs_contain_label(*state->tabs.lock(), child_id(2)));
  // Nothing is pending in a fresh state, so no id matches until one is set below.
  EXPECT_FALSE(is_pending_tab(*state->pending_activation_id.lock(), child_id(1)));
  state->pending_activation_id.change([](auto& pending) { pending = child_id(1); });
  EXPECT_TRUE(is_pending_tab(*state->pending_activation_id.lock(), child_id(1)));
  EXPECT_FALSE(is_pending_tab(*state->pending_activation_id.lock(), child_id(2)));
  // Each lock is free again: taking it once more does not block.
  EXPECT_TRUE(state->tabs.lock().has_value());
  EXPECT_TRUE(state->pending_activation_id.lock().has_value());
}

TEST(TabsState, PoisonedFieldsReadAsDefaultsAndRefuseChanges) {
  auto state = new_windows_tabs_state();
  poison(state->tabs);
  poison(state->active_id);
  EXPECT_FALSE(state->tabs.change([](TabList& tabs) { tabs.clear(); }));
  EXPECT_FALSE(state->active_id.change([](std::string& id) { id = child_id(1); }));
  // The empty list is the fallback: a fresh state holds the main tab, and the clear() above was
  // refused.
  EXPECT_TRUE(state->tabs.snapshot_or({}).empty());
  EXPECT_EQ(state->active_id.snapshot_or(std::string(main_window_label)), "main");
  // The other fields keep their own locks.
  EXPECT_TRUE(state->loading_ids.change([](auto& ids) { ids.insert(child_id(1)); }));
  EXPECT_EQ(state->loading_ids.snapshot_or({}).size(), 1u);
}

// Keys come out in alphabetical order at both levels, whatever the order of the struct members,
// and quotes in a title are escaped.
TEST(TabsJson, EntriesAndSessionsWithSortedKeys) {
  const WindowsTabsSession session{{{"main", "Q \"1\"", service("/"), true}, {child_id(7), "B", service("/b/"), false}},
                                   child_id(7)};
  EXPECT_EQ(dump_json(tabs_session_json(session)),
            R"({"activeId":")" + child_id(7) + R"(","tabs":[{"id":"main","primary":true,"title":"Q \"1\"","url":")" +
                service("/") + R"("},{"id":")" + child_id(7) + R"(","primary":false,"title":"B","url":")" +
                service("/b/") + R"("}]})");
  EXPECT_EQ(read_tabs_session(tabs_session_json(session)), session);
}

// A stored session as text; a text the strict reader refuses (a duplicate key) is unreadable too.
std::optional<WindowsTabsSession> read_text(std::string_view text) {
  // Refusal by the parser and refusal by the session reader both end as nullopt, so the cases
  // below do not tell them apart.
  auto json = parse_json_strict(text);
  if (!json) return std::nullopt;
  return read_tabs_session(*json);
}

// Sessions and entries may each be objects, read by key with unknown keys ignored, or arrays, read
// by position with an exact length. Values are not converted between types, and one bad entry
// makes the whole session unreadable.
TEST(TabsJson, SessionReader) {
  const std::string url = service("/kurs/");
  const std::string id = child_id(3);
  const WindowsTabsSession expected{{{"main", "Q", url, true}, {id, "K", url, false}}, id};
  const std::string main_object = R"({"id":"main","title":"Q","url":")" + url + R"(","primary":true})";
  const std::string child_object = R"({"id":")" + id + R"(","title":"K","url":")" + url + R"(","primary":false})";
  const std::string main_array = R"(["main","Q",")" + url + R"(",true])";
  const std::string child_array = R"([")" + id + R"(","K",")" + url + R"(",false])";
  // The rest lands right after the closing quote of activeId, so it has to start with a comma, as
  // in ,"version":2.
  const auto session = [&](const std::string& tabs, const std::string& rest = "") {
    return R"({"tabs":[)" + tabs + R"(],"activeId":")" + id + "\"" + rest + "}";
  };

  const struct {
    std::string name;
    std::string text;
    bool readable;
  } cases[] = {
      {"object entries", session(main_object + "," + child_object), true},
      {"array entries", session(main_array + "," + child_array), true},
      {"mixed entries", session(main_array + "," + child_object), true},
      {"session array", "[[" + main_object + "," + child_array + R"(],")" + id + "\"]", true},
      {"further entry key",
       session(main_object + R"(,{"id":")" + id + R"(","title":"K","zzz":[1,{}],"url":")" + url +
               R"(","primary":false})"),
       true},
      {"further session key", session(main_object + "," + child_object, R"(,"version":2)"), true},
      {"entry without primary", session(main_object + R"(,{"id":")" + id + R"(","title":"K","url":")" + url + "\"}"),
       false},
      {"url twice",
       session(main_object + R"(,{"id":")" + id + R"(","title":"K","url":")" + url + R"(","url":")" + url +
               R"(","primary":false})"),
       false},
      {"activeId twice", session(main_object, R"(,"activeId":"main")"), false},
      {"primary as string",
       session(main_object + R"(,{"id":")" + id + R"(","title":"K","url":")" + url + R"(","primary":"false"})"), false},
      {"title as number",
       session(main_object + R"(,{"id":")" + id + R"(","title":5,"url":")" + url + R"(","primary":false})"), false},
      {"id as null", session(main_object + R"(,{"id":null,"title":"K","url":")" + url + R"(","primary":false})"),
       false},
      {"entry array of three", session(main_object + R"(,[")" + id + R"(","K",")" + url + "\"]"), false},
      {"entry array of five", session(main_object + R"(,[")" + id + R"(","K",")" + url + R"(",false,1])"), false},
      {"entry array with wrong order", session(main_object + R"(,[")" + id + R"(","K",false,")" + url + "\"]"), false},
      {"entry as string", session(main_object + R"(,"tab")"), false},
      {"entry as null", session(main_object + ",null"), false},
      {"missing activeId", R"({"tabs":[)" + main_object + "]}", false},
      {"missing tabs", R"({"activeId":"main"})", false},
      {"activeId as number", R"({"tabs":[)" + main_object + R"(],"activeId":1})", false},
      {"tabs as object", R"({"tabs":{"0":)" + main_object + R"(},"activeId":"main"})", false},
      {"session array of one", "[[" + main_object + "]]", false},
      {"session array of three", "[[" + main_object + R"(],"main",1])", false},
      {"session array reversed", R"(["main",[)" + main_object + "]]", false},
      {"session as string", R"("tabs")", false},
      {"session as null", "null", false},
      {"session as number", "1", false},
  };
  for (const auto& c : cases) {
    const auto read = read_text(c.text);
    EXPECT_EQ(read.has_value(), c.readable) << c.name << ": " << c.text;
    // Testing read as well keeps the dereference valid when the check above has failed, since
    // EXPECT lets the loop go on. Names with "session array" are left out here; the readable one
    // is compared after the loop.
    if (c.readable && read && c.name.find("session array") == std::string::npos) {
      EXPECT_EQ(*read, expected) << c.name;
    }
  }
  EXPECT_EQ(read_text("[[" + main_object + "," + child_array + R"(],")" + id + "\"]"), expected);
  // The reader checks shape only: an empty tab list is accepted, and so is an activeId that names
  // no listed tab.
  EXPECT_EQ(read_text(R"({"tabs":[],"activeId":"x"})"), (WindowsTabsSession{{}, "x"}));
}

}  // namespace
}  // namespace qv
