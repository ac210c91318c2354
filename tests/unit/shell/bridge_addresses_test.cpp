/*
 * Table-driven checks of the functions that judge an address the shell is asked to visit: whether
 * it belongs to the service, is an internal page, names one of the bridge routes, or carries a
 * given query value. Test addresses are written with a {h} placeholder, which `at` swaps for the
 * configured host before parsing, so the tables hold for whatever host the build uses. The query
 * tests go through `with_query`, which puts a query behind a fixed page address. The route tests
 * compare each family's predicate with a hand-kept list of paths, so that both missed and wrongly
 * accepted routes show up.
 */
#include "shell/bridge_addresses.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "build_settings.hpp"

namespace qv {
namespace {

// Parses `text` with "{h}" standing for the service host.
Url at(std::string text) {
  // The condition both searches and assigns `pos`, so the uninitialised declaration is never read.
  // The search starts from the front after each replacement, so the loop ends only if the host
  // itself does not contain {h}.
  for (std::size_t pos; (pos = text.find("{h}")) != std::string::npos;)
    text.replace(pos, 3, build::service_host);
  auto url = parse_url(text);
  // ADD_FAILURE is used because a fatal assertion needs a function returning void. The test is
  // marked failed and goes on with an empty Url.
  if (!url) ADD_FAILURE() << "does not parse: " << text;
  return url ? *url : Url{};
}

std::string upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char can hold for bytes above 127.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The address may hold {h}; it is expanded only when the case runs, so failure messages show the
// short form.
struct AddressCase {
  std::string address;
  bool expected;
};

TEST(BridgeAddresses, ServiceAddress) {
  const std::vector<AddressCase> cases = {
      {"https://{h}/", true},
      {"https://www.{h}/x", true},
      {"HTTPS://WWW." + upper(build::service_host) + "/x", true},
      {"https://{h}:8443/x", true},
      {"https://user:secret@{h}/x", true},
      {"https://{h}/windows-app/native/tabs/open/?a=1#f", true},
      {"http://www.{h}/x", false},
      {"http://{h}/x", false},
      {"wss://{h}/x", false},
      {"https://sub.{h}/x", false},
      {"https://www.www.{h}/x", false},
      {"https://www-{h}/x", false},
      {"https://evil{h}/x", false},
      {"https://{h}.evil.example/x", false},
      {"https://{h}./x", false},
      {"https://127.0.0.1/x", false},
      {"https://[::1]/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_service_url(at(c.address)), c.expected) << c.address;
}

// Starts from the service address rule and then takes away the bridge paths and the logout page.
// The slash matters: /windows-app/native is still a page, while /windows-app/native/unbekannt is
// not, although it names no route. In the logout cases names and values are compared after
// decoding, so log%6Fut counts as logout, while "action+" decodes to "action " with a blank and
// does not match.
TEST(BridgeAddresses, InternalPageAddress) {
  const std::vector<AddressCase> cases = {
      {"https://{h}/", true},
      {"https://www.{h}/kurse/?a=1", true},
      {"https://{h}/windows-app/native", true},
      {"https://{h}/windows-app/nativex/", true},
      {"https://{h}/windows-app/anmelden/", true},
      {"https://{h}/windows-app/native/tabs/open/", false},
      {"https://{h}/windows-app/native/unbekannt", false},
      {"https://{h}/windows-app/push/callback/", false},
      {"https://{h}/windows-app/passkey/complete/?code=1", false},
      {"http://{h}/", false},
      {"https://other.example/", false},
      // The logout page: the path ends with /wp-login.php and some pair decodes to action=logout.
      {"https://{h}/wp-login.php?action=logout", false},
      {"https://{h}/blog/wp-login.php?foo=1&action=logout", false},
      {"https://{h}/wp-login.php?action=other&action=logout", false},
      {"https://{h}/wp-login.php?&&action=logout&", false},
      {"https://{h}/wp-login.php?action=log%6Fut", false},
      {"https://{h}/wp-login.php?a%63tion=logout", false},
      {"https://{h}/wp-login.php?action=Logout", true},
      {"https://{h}/wp-login.php?action=logout2", true},
      {"https://{h}/wp-login.php?action+=logout", true},
      {"https://{h}/wp-login.php#action=logout", true},
      {"https://{h}/wp-login.php?x=1#action=logout", true},
      {"https://{h}/wp-login.php", true},
      {"https://{h}/WP-LOGIN.PHP?action=logout", true},
      {"https://{h}/xwp-login.php?action=logout", true},
      {"https://{h}/wp-login.php/?action=logout", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_internal_page_url(at(c.address)), c.expected) << c.address;
}

// Every route path, and which family test takes it.
struct Family {
  const char* name;
  bool (*test)(const Url&);
  // The views point into the route_path constants, so no path text is copied and those constants
  // must outlive the list.
  std::vector<std::string_view> paths;
};

std::vector<Family> families() {
  namespace r = route_path;
  return {
      {"window", is_window_bridge_url, {r::window_routes.begin(), r::window_routes.end()}},
      {"system", is_system_settings_url, {r::system_settings_routes.begin(), r::system_settings_routes.end()}},
      {"diagnostics", is_diagnostics_bridge_url, {r::diagnostics_routes.begin(), r::diagnostics_routes.end()}},
      {"performance", is_performance_log_url, {r::performance_log}},
      {"passkey", is_passkey_start_url, {r::passkey_start}},
  };
}

// The list is kept by hand: a new route is tested against the families only once it is added here.
// The last three entries belong to no family. Two of them are bare parents of real routes, which
// catches a predicate that compares prefixes instead of whole paths.
const std::vector<std::string_view> all_route_paths = {
    route_path::tabs_open, route_path::tabs_activate, route_path::tabs_close, route_path::tabs_state,
    route_path::tabs_navigate, route_path::tabs_history, route_path::tab_profile_menu, route_path::document_open,
    route_path::external_open, route_path::status_connection, route_path::status_progress,
    route_path::performance_log, route_path::diagnostics_report, route_path::diagnostics_session,
    route_path::diagnostics_status, route_path::diagnostics_open_folder, route_path::diagnostics_clear,
    route_path::diagnostics_clear_confirm, route_path::system_settings_refresh,
    route_path::system_settings_autostart, route_path::system_settings_autostart_background,
    route_path::system_settings_close_behavior, route_path::system_window_reset, route_path::window_minimize,
    route_path::window_toggle_maximize, route_path::window_close, route_path::window_start_dragging,
    route_path::window_state, route_path::push_callback, route_path::push_clear, route_path::passkey_start,
    "/windows-app/passkey/complete/", "/windows-app/native/diagnostics/", "/windows-app/native/window/",
};

// Runs every family against every path, so a path accepted by a second family fails just as one
// refused by its own does.
TEST(BridgeAddresses, EachFamilyTakesExactlyItsPaths) {
  for (const auto& family : families()) {
    for (const std::string_view path : all_route_paths) {
      const bool member = std::find(family.paths.begin(), family.paths.end(), path) != family.paths.end();
      const std::string address = "https://{h}" + std::string(path);
      EXPECT_EQ(family.test(at(address)), member) << family.name << ' ' << path;
      // A query and a fragment must not change the answer, since routes carry their arguments in
      // the query.
      EXPECT_EQ(family.test(at(address + "?sourceTab=main&x=%20#frag")), member) << family.name << ' ' << path;
      EXPECT_EQ(is_exact_route(at(address), family.paths), member) << family.name << ' ' << path;
    }
  }
  EXPECT_TRUE(is_service_route(at("https://{h}/windows-app/push/clear/"), route_path::push_clear));
  EXPECT_FALSE(is_service_route(at("https://{h}/windows-app/push/clear/"), route_path::push_callback));
}

// Uses the window family with its close route as the example. Paths are compared without decoding:
// clos%65 would decode to "close" but does not match, and neither does a doubled slash, a missing
// final slash or another letter case.
TEST(BridgeAddresses, ExactRouteIsByteForByte) {
  const std::vector<AddressCase> cases = {
      {"https://{h}/windows-app/native/window/close/", true},
      {"https://www.{h}/windows-app/native/window/close/?a=1&b=2", true},
      {"https://{h}/windows-app/native/window/close/#x", true},
      {"https://{h}:8443/windows-app/native/window/close/", true},
      // dot segments are resolved by the parser, as the engine does before it reports the address
      {"https://{h}/windows-app/native/x/../window/close/", true},
      {"https://{h}/windows-app/native/window/close", false},
      {"https://{h}/windows-app/native/window/close//", false},
      {"https://{h}//windows-app/native/window/close/", false},
      {"https://{h}/windows-app//native/window/close/", false},
      {"https://{h}/windows-app/native/window/Close/", false},
      {"https://{h}/Windows-App/native/window/close/", false},
      {"https://{h}/windows-app/native/window/clos%65/", false},
      {"https://{h}/windows-app/native/window/close/x", false},
      {"http://{h}/windows-app/native/window/close/", false},
      {"https://other.example/windows-app/native/window/close/", false},
      {"https://sub.{h}/windows-app/native/window/close/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_window_bridge_url(at(c.address)), c.expected) << c.address;
}

// An expected nullopt means that no pair has the key, while an empty string means that the pair is
// there without a value.
struct ValueCase {
  std::string query;  // behind "https://{h}/x"; "-" for no query at all
  std::string key;
  std::optional<std::string> expected;
};

// An empty query still leaves the "?" in the address, so "" and "-" test two different inputs: a
// query that is present but empty, and none.
Url with_query(const std::string& query) { return at(query == "-" ? "https://{h}/x" : "https://{h}/x?" + query); }

// The first pair with the key wins, and a pair is split at its first "=", so b=1&a=2=3 gives "2=3"
// for a. Keys are compared after decoding and with letter case. Bytes that are not valid UTF-8
// become U+FFFD, and broken escapes such as %zz stay as written.
TEST(BridgeAddresses, QueryValue) {
  const std::vector<ValueCase> cases = {
      {"a=1&a=2", "a", "1"},
      {"a", "a", ""},
      {"a=", "a", ""},
      {"a=x+y%21", "a", "x y!"},
      {"A=1", "a", std::nullopt},
      {"-", "a", std::nullopt},
      {"", "a", std::nullopt},
      {"b=1", "a", std::nullopt},
      {"&&a=1&", "a", "1"},
      {"b=1&a=2=3", "a", "2=3"},
      {"x+y=1", "x y", "1"},
      {"%61=1", "a", "1"},
      {"a%3D=1", "a=", "1"},
      {"a%3D=1", "a", std::nullopt},
      {"=1", "", "1"},
      {"a=%FF", "a", "\xEF\xBF\xBD"},
      {"a=%C3%9C", "a", "\xC3\x9C"},
      {"a=%zz%4", "a", "%zz%4"},
      {"a=1#b=2", "b", std::nullopt},
      {"url=https%3A%2F%2Fx%2F%3Fq%3D1%26r%3D2&title=T", "url", "https://x/?q=1&r=2"},
      {"sourceTab=tab-1&tab=x", "tab", "x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(query_value(with_query(c.query), c.key), c.expected) << c.query << " / " << c.key;
}

// query_value stops at the first match without building every pair; it must agree with the full
// form-urlencoded parse for every name.
TEST(BridgeAddresses, QueryValueAgreesWithFullParse) {
  // Chosen for names that collide only after decoding. In the fourth query both %FF and %EF%BF%BD
  // become U+FFFD, so the expected value for that name is 1, from the first pair.
  const std::vector<std::string> queries = {
      "a=1&a=2&b",          "%61=1&a=2",           "a+b=1&a%20b=2",        "%FF=1&%EF%BF%BD=2&x=%FE",
      "=&==&a==&&",         "k=%2&k=%%41",         "%C3%9C=%C3%9C&%c3%9c=1", "x=1+%2B+2&y=%E2%82",
      "%=%&%2=%2",          "a%26b=1&a=%26",
  };
  for (const std::string& query : queries) {
    const Url url = with_query(query);
    // The dereference relies on every query above being non-empty text, so the parsed address has
    // one.
    const auto pairs = parse_form_urlencoded(*url.query);
    // Besides the names that occur, it asks for the empty name and for "zz", which none of the
    // queries contains, so the nullopt result is compared too.
    std::vector<std::string> names = {"", "zz"};
    for (const auto& pair : pairs) names.push_back(pair.first);
    for (const std::string& name : names) {
      std::optional<std::string> expected;
      for (const auto& pair : pairs)
        if (pair.first == name) {
          // Stopping here keeps the first of several equal names, which is the rule query_value
          // follows.
          expected = pair.second;
          break;
        }
      EXPECT_EQ(query_value(url, name), expected) << query << " / " << name;
    }
  }
}

struct NumberCase {
  std::string query;
  std::optional<std::uint64_t> expected;
};

// Accepts one optional plus sign followed by ASCII digits and nothing else. Leading zeros are
// harmless whatever their number, so the limit is on the value and not on the length:
// 18446744073709551615 is taken and 18446744073709551616 gives nullopt instead of wrapping to 0.
TEST(BridgeAddresses, QueryU64) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<NumberCase> cases = {
      {"n=%2B5", 5},  // the decoded value "+5"
      {"n=005", 5},
      {"n=0", 0},
      {"n=18446744073709551615", max},
      {"n=%2B0000018446744073709551615", max},
      {"n=7&n=8", 7},
      {"n=18446744073709551616", std::nullopt},
      {"n=99999999999999999999999", std::nullopt},
      {"n=", std::nullopt},
      {"n", std::nullopt},
      {"-", std::nullopt},
      {"m=5", std::nullopt},
      {"n=%2B", std::nullopt},
      {"n=%2B%2B5", std::nullopt},
      {"n=+5", std::nullopt},  // '+' decodes to a blank
      {"n=-5", std::nullopt},
      {"n=%205", std::nullopt},
      {"n=5%20", std::nullopt},
      {"n=1.0", std::nullopt},
      {"n=0x10", std::nullopt},
      {"n=5a", std::nullopt},
      {"n=%D9%A3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
  };
  for (const auto& c : cases) EXPECT_EQ(query_u64(with_query(c.query), "n"), c.expected) << c.query;
}

}  // namespace
}  // namespace qv
