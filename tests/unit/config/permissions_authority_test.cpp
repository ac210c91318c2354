/*
 * Checks who may call which command, first against the authority built from the real application
 * context and then against a small one built by hand. A call goes through judge_command, which
 * returns the grants that cover it; an empty result means refusal. For opening an address, that
 * result is passed on to opener_may_open, which weighs the address against scope rules. The table
 * of calls is also run through judge_page_command, so both entry points must agree. Pattern
 * matching, on which labels, remote addresses and scope values rest, is tested by itself at the
 * end.
 */
#include "config/app_context.hpp"
#include "config/permissions/command_authority.hpp"
#include "platform/page_commands.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
namespace {

// The context is built on the first call and then shared by the tests for the rest of the run.
// Because it is never rebuilt, references and grant pointers taken from it stay valid and can be
// compared by address.
const CommandAuthority& authority() {
  static const ApplicationContext context = build_app_context(embedded_starter_assets());
  return context.command_authority;
}

// Reduces compiled patterns to the text they were written as, so a test can compare them with
// plain strings.
std::vector<std::string> texts(const std::vector<LabelPattern>& patterns) {
  std::vector<std::string> result;
  for (const auto& pattern : patterns) result.push_back(pattern.text);
  return result;
}

TEST(CommandGrants, EveryGrantIsLocalContentInMain) {
  const auto& a = authority();
  EXPECT_EQ(a.catalogue.size(), 17u);
  // One key per granted command: 92 from the "core" groups, 3 for dialog, 2 for opener and 14 for
  // store make 111.
  EXPECT_EQ(a.allowed_grants.size(), 111u);
  EXPECT_TRUE(a.denied_grants.empty());
  EXPECT_TRUE(a.command_scopes.empty());
  EXPECT_FALSE(a.covers_application_commands);
  // Must hold before the next line reads the first element, since begin() of an empty map may not
  // be dereferenced.
  ASSERT_EQ(a.global_scopes.size(), 1u);
  EXPECT_EQ(a.global_scopes.begin()->first, "opener");

  for (const auto& [key, grants] : a.allowed_grants) {
    // Exactly one grant per key; the check also guards front() on the next line. A second grant
    // for a key would make judge_command return more than the single entry that later tests
    // expect.
    ASSERT_EQ(grants.size(), 1u) << key;
    const CommandGrant& grant = grants.front();
    EXPECT_TRUE(std::holds_alternative<LocalContentOrigin>(grant.origin)) << key;
    EXPECT_EQ(texts(grant.window_patterns), std::vector<std::string>{"main"}) << key;
    EXPECT_TRUE(grant.webview_patterns.empty()) << key;
    // With no scope key, a grant brings no rules of its own, so only the facility's global scope
    // limits its arguments.
    EXPECT_FALSE(grant.scope_key.has_value()) << key;
  }
}

TEST(CommandGrants, CountPerGroupWord) {
  std::map<std::string, std::size_t> per_group;
  for (const auto& [key, grants] : authority().allowed_grants) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    const auto bar = key.find('|');
    ASSERT_NE(bar, std::string::npos) << key;
    // "plugin:" is 7 characters long, so the group word starts at index 7. In
    // "plugin:window|title" the bar is at 13, and substr(7, 6) gives "window".
    ++per_group[key.substr(7, bar - 7)];
  }
  // The counts add up to the 111 keys checked above. Opener has 2 although its default set has
  // three members, because the third carries scope values and no command.
  const std::map<std::string, std::size_t> expected = {
      {"app", 8},  {"event", 4},    {"image", 5},   {"menu", 22},   {"path", 8},    {"resources", 1},
      {"tray", 12}, {"webview", 4}, {"window", 28}, {"dialog", 3},  {"opener", 2},  {"store", 14}};
  EXPECT_EQ(per_group, expected);
}

// The literal grant table must be what the default sets of "core", "dialog", "opener" and "store" reach.
TEST(CommandGrants, EqualResolvingTheGrantedDefaultSets) {
  const auto& a = authority();
  std::set<std::string> resolved_allowed;
  std::set<std::string> resolved_denied;
  std::vector<Json> opener_scope;
  for (std::string_view facility : {"core", "dialog", "opener", "store"}) {
    const auto reached = follow_reference(a.catalogue, facility, std::string(facility) + ":default");
    ASSERT_TRUE(reached.has_value()) << reached.error();
    for (const auto& r : *reached) {
      // The key is made from the facility that holds the entry, not from the one the walk started
      // at: starting at "core", a window entry has facility key "core:window" and becomes
      // "plugin:window|...".
      for (const auto& c : r.entry->allowed_commands) resolved_allowed.insert(command_key(r.facility_key, c));
      for (const auto& c : r.entry->denied_commands) resolved_denied.insert(command_key(r.facility_key, c));
      if (r.entry->allowed_scope_values) {
        EXPECT_EQ(r.facility_key, "opener");
        // Values are appended in reach order, and the later comparison is between vectors, so a
        // reordered scope list fails as well as a changed one.
        opener_scope.insert(opener_scope.end(), r.entry->allowed_scope_values->begin(),
                            r.entry->allowed_scope_values->end());
      }
    }
  }
  std::set<std::string> granted;
  for (const auto& [key, grants] : a.allowed_grants) granted.insert(key);
  // Comparing whole sets catches both directions: a command granted without being reached, and one
  // reached without being granted.
  EXPECT_EQ(granted, resolved_allowed);
  EXPECT_TRUE(resolved_denied.empty());
  EXPECT_EQ(global_scope(a, "opener").allowed_values, opener_scope);
  EXPECT_TRUE(global_scope(a, "opener").denied_values.empty());

  // The facilities without grants: nothing their default sets reach is granted.
  for (std::string_view facility : {"autostart", "deep-link", "notification", "window-state"}) {
    const auto reached = follow_reference(a.catalogue, facility, std::string(facility) + ":default");
    ASSERT_TRUE(reached.has_value());
    // Without this, a default set that reached nothing would let the loop below pass without
    // checking a single command.
    ASSERT_FALSE(reached->empty());
    for (const auto& r : *reached) {
      for (const auto& c : r.entry->allowed_commands) EXPECT_FALSE(granted.contains(command_key(r.facility_key, c)));
    }
  }
}

// One call with its expected verdict. The views point at string literals, which live for the whole
// run, so the rows own no memory.
struct Call {
  std::string_view key;
  std::string_view window;
  std::string_view webview;
  bool local;  // otherwise a service page
  bool allowed;
};

// The window label decides for these grants. ("main", "tab-3") is allowed because an empty list of
// web-view patterns sets no condition, while ("document", "main") is refused although its web view
// is called main. Keys and labels are compared without trimming or case folding.
const Call calls[] = {
    // Local content in main, and in a tab web view inside main.
    {"plugin:window|title", "main", "main", true, true},
    {"plugin:window|title", "main", "tab-3", true, true},
    {"plugin:app|version", "main", "main", true, true},
    {"plugin:app|framework_version", "main", "main", true, true},
    {"plugin:dialog|message", "main", "main", true, true},
    {"plugin:opener|open_url", "main", "main", true, true},
    {"plugin:store|get_store", "main", "tab-1", true, true},
    {"plugin:webview|internal_toggle_devtools", "main", "main", true, true},
    {"plugin:menu|set_as_windows_menu_for_nsapp", "main", "main", true, true},
    {"plugin:resources|close", "main", "main", true, true},
    // Service pages are remote.
    {"plugin:window|title", "main", "main", false, false},
    {"plugin:window|title", "main", "tab-3", false, false},
    {"plugin:opener|open_url", "main", "main", false, false},
    // Other windows, and labels that only look like main.
    {"plugin:window|title", "document", "document", true, false},
    {"plugin:window|title", "document", "main", true, false},
    {"plugin:window|title", "Main", "Main", true, false},
    {"plugin:window|title", "main ", "main", true, false},
    {"plugin:window|title", "", "", true, false},
    // Keys match exactly.
    {"plugin:window|Title", "main", "main", true, false},
    {"plugin:window|title ", "main", "main", true, false},
    {"Plugin:window|title", "main", "main", true, false},
    {"plugin:core:window|title", "main", "main", true, false},
    {"plugin:window|titel", "main", "main", true, false},
    {"plugin:window|", "main", "main", true, false},
    {"window|title", "main", "main", true, false},
    {"title", "main", "main", true, false},
    {"", "main", "main", true, false},
    // Catalogued but not granted.
    {"plugin:notification|notify", "main", "main", true, false},
    {"plugin:autostart|enable", "main", "main", true, false},
    {"plugin:deep-link|get_current", "main", "main", true, false},
    {"plugin:window-state|restore_state", "main", "main", true, false},
    {"plugin:window|close", "main", "main", true, false},
    {"plugin:window|set_title", "main", "main", true, false},
    {"plugin:opener|open_path", "main", "main", true, false},
    {"plugin:webview|print", "main", "main", true, false},
    {"plugin:dialog|ask", "main", "main", true, false},
    {"plugin:app|app_hide", "main", "main", true, false},
};

class AuthorityCallTest : public testing::TestWithParam<Call> {};

TEST_P(AuthorityCallTest, Judges) {
  const Call& call = GetParam();
  // Both arms are wrapped in CallerOrigin because the conditional operator needs one common type,
  // and the local and remote callers are different types.
  const CallerOrigin origin =
      call.local ? CallerOrigin{LocalCaller{}} : CallerOrigin{RemoteCaller{"https://quentoriva.de/kurse"}};
  const auto covering = judge_command(authority(), call.key, call.window, call.webview, origin);
  EXPECT_EQ(!covering.empty(), call.allowed);
  if (call.allowed) {
    ASSERT_EQ(covering.size(), 1u);
    // Compares addresses, not contents: the result must point at the grant stored in the
    // authority. The lookup cannot come back empty here, since a covering grant was just found
    // under this key.
    EXPECT_EQ(covering.front(), &authority().allowed_grants.find(call.key)->second.front());
  }

  // Repeats the same call in the form a page sends it. The strings are copied from the row, and
  // the address and the origin are set to agree, a local asset address with local and an https
  // address with remote.
  platform::PageCommandCall page_call;
  page_call.command_key = std::string(call.key);
  page_call.window_label = std::string(call.window);
  page_call.webview_label = std::string(call.webview);
  page_call.document_address =
      call.local ? std::string(platform::local_asset_scheme) + "://localhost/index.html" : "https://quentoriva.de/";
  page_call.origin = call.local ? platform::PageOrigin::local : platform::PageOrigin::remote;
  EXPECT_EQ(judge_page_command(authority(), page_call), call.allowed);
}

INSTANTIATE_TEST_SUITE_P(Calls, AuthorityCallTest, testing::ValuesIn(calls));

TEST(CommandAuthority, NoCallerOfAnyOriginReachesAnUngrantedFacility) {
  // Wider than the default-set check above: it walks each catalogued entry of the four ungranted
  // facilities, so commands outside a default set, such as deep-link's "register", are tried too.
  for (const auto& [facility_key, manifest] : authority().catalogue) {
    if (facility_key != "autostart" && facility_key != "deep-link" && facility_key != "notification" &&
        facility_key != "window-state") {
      continue;
    }
    for (const auto& [id, entry] : manifest.entries) {
      for (const auto& command : entry.allowed_commands) {
        const auto key = command_key(facility_key, command);
        EXPECT_TRUE(judge_command(authority(), key, "main", "main", LocalCaller{}).empty()) << key;
        EXPECT_TRUE(judge_command(authority(), key, "main", "main", RemoteCaller{"https://quentoriva.de/"}).empty());
      }
    }
  }
}

struct AddressCase {
  std::string_view address;
  bool allowed;
};

class OpenerAddressTest : public testing::TestWithParam<AddressCase> {};

TEST_P(OpenerAddressTest, GlobalScope) {
  // The address is judged after the command, because opener_may_open takes the covering grants as
  // input and their scopes may add rules.
  const auto covering = judge_command(authority(), "plugin:opener|open_url", "main", "main", LocalCaller{});
  ASSERT_EQ(covering.size(), 1u);
  EXPECT_EQ(opener_may_open(authority(), covering, GetParam().address), GetParam().allowed) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(Addresses, OpenerAddressTest,
                         testing::Values(AddressCase{"https://quentoriva.de/kurse?x=1#a", true},
                                         AddressCase{"http://example.com/", true},
                                         AddressCase{"mailto:hilfe@quentoriva.de", true},
                                         AddressCase{"tel:+49301234567", true},
                                         AddressCase{"https://", true},
                                         AddressCase{"file:///etc/passwd", false},
                                         AddressCase{"javascript:alert(1)", false},
                                         AddressCase{"HTTPS://quentoriva.de/", false},
                                         AddressCase{"Https://quentoriva.de/", false},
                                         AddressCase{"MAILTO:hilfe@quentoriva.de", false},
                                         AddressCase{"TEL:123", false},
                                         AddressCase{"ftp://example.com/", false},
                                         AddressCase{"data:text/html,hallo", false},
                                         AddressCase{"quentoriva-windows://open/kurs", false},
                                         AddressCase{" https://quentoriva.de/", false},
                                         AddressCase{"https:quentoriva.de", false},
                                         AddressCase{"httpsx://a", false},
                                         AddressCase{"", false}));

TEST(CommandAuthority, ScopeLookups) {
  const auto& opener = global_scope(authority(), "opener");
  // Guards the indexing below, which reads up to element 3.
  ASSERT_EQ(opener.allowed_values.size(), 4u);
  EXPECT_EQ(opener.allowed_values[0], Json::parse(R"({"url":"mailto:*"})"));
  EXPECT_EQ(opener.allowed_values[3], Json::parse(R"({"url":"https://*"})"));
  // A facility without a global scope yields empty rules, not an error, and the name must match
  // exactly: "Opener" finds nothing.
  for (std::string_view other : {"store", "dialog", "Opener", "", "core"}) {
    EXPECT_TRUE(global_scope(authority(), other).allowed_values.empty()) << other;
    EXPECT_TRUE(global_scope(authority(), other).denied_values.empty()) << other;
  }
  // Unlike the global lookup, an unknown scope number gives a null pointer, which a caller has to
  // test before use.
  EXPECT_EQ(command_scope(authority(), 0), nullptr);
  EXPECT_EQ(command_scope(authority(), 1), nullptr);
}

// The parts of judging that this program's grants do not use: deny entries, remote origins,
// web-view patterns and per-grant scopes.
TEST(CommandAuthority, DenyRemoteWebviewAndGrantScopes) {
  ResolvedGrants grants;
  // The fields are origin, window patterns, web-view patterns and scope key, in that order.
  CommandGrant local_main{LocalContentOrigin{}, {compile_label_pattern("main")}, {}, std::nullopt};
  // With no window patterns, this grant rests on the remote address and a web-view label of "tab-"
  // plus one character. The 7 links it to the command scope stored under that number below.
  CommandGrant remote_service{RemoteAddressOrigin{compile_label_pattern("https://quentoriva.de/*")},
                              {},
                              {compile_label_pattern("tab-?")},
                              7};
  // Two grants share this key, so the calls below show that each caller gets just the grants that
  // fit it.
  grants.allowed_grants["plugin:x|a"] = {local_main, remote_service};
  grants.allowed_grants["plugin:x|b"] = {local_main};
  grants.denied_grants["plugin:x|b"] = {CommandGrant{LocalContentOrigin{}, {compile_label_pattern("ma*")}, {}, {}}};
  // The first list holds allowed values and the second denied ones, so this scope allows nothing
  // by itself and only takes away.
  grants.command_scopes[7] = ScopeRules{{}, {Json::parse(R"({"url":"https://blocked.example/*"})")}};
  ScopeRules opener;
  opener.allowed_values = {Json::parse(R"({"url":"https://*"})"), Json::parse(R"({"link":"file:*"})")};
  grants.global_scopes["opener"] = opener;
  // The grants are moved in and must not be used afterwards. The catalogue is left empty because
  // judging works from the resolved grants.
  const CommandAuthority a = build_command_authority({}, std::move(grants));

  EXPECT_EQ(judge_command(a, "plugin:x|a", "main", "main", LocalCaller{}).size(), 1u);
  EXPECT_TRUE(judge_command(a, "plugin:x|b", "main", "main", LocalCaller{}).empty());  // denied wins
  // The deny entry is for local content and plays no part here; the call fails because no allowed
  // grant for this key covers a remote caller.
  EXPECT_EQ(judge_command(a, "plugin:x|b", "main", "main", RemoteCaller{"https://quentoriva.de/"}).size(), 0u);

  // The window is called "other" on purpose: it shows that an empty window list does not restrict
  // the call.
  const auto remote = judge_command(a, "plugin:x|a", "other", "tab-1", RemoteCaller{"https://quentoriva.de/kurs"});
  ASSERT_EQ(remote.size(), 1u);
  EXPECT_EQ(remote.front()->scope_key, 7u);
  // "tab-10" has two characters where the "?" takes exactly one.
  EXPECT_TRUE(judge_command(a, "plugin:x|a", "other", "tab-10", RemoteCaller{"https://quentoriva.de/"}).empty());
  EXPECT_TRUE(judge_command(a, "plugin:x|a", "other", "tab-1", RemoteCaller{"https://evil.example/"}).empty());
  EXPECT_TRUE(judge_command(a, "plugin:x|a", "other", "tab-1", LocalCaller{}).empty());

  EXPECT_TRUE(opener_may_open(a, remote, "https://example.com/"));
  EXPECT_FALSE(opener_may_open(a, remote, "https://blocked.example/x"));  // the grant's own scope denies
  // An empty list of grants is not a refusal in itself: this function weighs the address alone, so
  // whether the command may run has to be settled by judge_command first.
  EXPECT_TRUE(opener_may_open(a, {}, "https://blocked.example/x"));       // without that grant it is open
  EXPECT_FALSE(opener_may_open(a, remote, "file:///tmp/x"));              // a value without "url" matches nothing
}

struct PatternCase {
  std::string_view pattern;
  std::string_view text;
  bool matches;
};

class LabelPatternTest : public testing::TestWithParam<PatternCase> {};

TEST_P(LabelPatternTest, MatchesWholeText) {
  const auto& c = GetParam();
  const LabelPattern pattern = compile_label_pattern(c.pattern);
  EXPECT_EQ(pattern.text, c.pattern);
  EXPECT_EQ(pattern_matches(pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

// The rows cover stars that stand for nothing and stars that must give way. For "*ab" on "aab",
// trying the first "a" fails at the second, so the star has to take one character and the match
// starts again. "a*a" refuses "a" because each letter needs its own character, and "a*?c*d"
// refuses "acd" because once "?" has taken the "c" there is none left to match.
INSTANTIATE_TEST_SUITE_P(
    Patterns, LabelPatternTest,
    testing::Values(PatternCase{"main", "main", true}, PatternCase{"main", "Main", false},
                    PatternCase{"main", "mai", false}, PatternCase{"main", "mainx", false},
                    PatternCase{"main", "", false}, PatternCase{"", "", true}, PatternCase{"", "a", false},
                    PatternCase{"*", "", true}, PatternCase{"*", "anything", true},
                    PatternCase{"**", "x", true}, PatternCase{"tab-*", "tab-", true},
                    PatternCase{"tab-*", "tab-12", true}, PatternCase{"tab-*", "Tab-12", false},
                    PatternCase{"tab-?", "tab-1", true}, PatternCase{"tab-?", "tab-12", false},
                    PatternCase{"tab-?", "tab-", false}, PatternCase{"?", "", false},
                    PatternCase{"a*b*c", "abc", true}, PatternCase{"a*b*c", "axxbyyc", true},
                    PatternCase{"a*b*c", "acb", false}, PatternCase{"a*a", "a", false},
                    PatternCase{"a*a", "aa", true}, PatternCase{"*ab", "aab", true},
                    PatternCase{"a*b*b", "abb", true}, PatternCase{"a*?c*d", "axcd", true},
                    PatternCase{"a*?c*d", "acd", false}, PatternCase{"https://*", "https://", true},
                    PatternCase{"https://*", "https:/", false}, PatternCase{"mailto:*", "mailto:a", true}));

// Differs from compiling an empty pattern, which matches the empty text in the table above. A
// record that never went through compile_label_pattern therefore grants nothing by accident.
TEST(LabelPattern, AnEmptyRecordMatchesNothing) { EXPECT_FALSE(pattern_matches(LabelPattern{}, "")); }

}  // namespace
}  // namespace qv
