/*
 * Drives the tab route handlers with parsed request addresses and checks what they leave behind:
 * the tab list, the state published to the page, the stored session and the headless web views. A
 * request passes through route(), which builds the address, parses it and calls the handler
 * directly on the fixture's application record. Child tabs start asleep, that is listed without a
 * web view, until a loader makes one. Checks placed before settle() see the state right after the
 * route, and checks after it see the state once the loaders are done.
 */
#include "tabs/tab_routes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/url.hpp"
#include "shell/app.hpp"
#include "tabs/tab_activation.hpp"
#include "support/tabs_fixture.hpp"

namespace qv {
namespace {

using namespace test::tab_names;

// Query values as the page's URLSearchParams writes them.
std::string encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are read as unsigned so that c >> 4 stays between 0 and 15 for text outside ASCII; a
  // negative char would index before the table. The UTF-8 letter ü is C3 BC and becomes %C3%BC,
  // and a null byte becomes %00, which lets the embedded null of the address cases reach the
  // handler.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

struct TabRoutes : test::TabsFixture {
  // Runs a tab route for a request of `webview` with the given query pairs.
  void route(void (*handler)(App&, const RouteCall&), std::string_view path,
             std::vector<std::pair<std::string, std::string>> query, std::string_view webview = "main") {
    // The asking web view comes first in the query, so a pair named sourceTab in `query` would be
    // a second value. Keys are appended unencoded and must be plain names; values may hold & or =,
    // since encode() escapes them.
    std::string address = service(path) + "?sourceTab=" + std::string(webview);
    for (const auto& [key, value] : query) address += "&" + key + "=" + encode(value);
    const auto url = parse_url(address);
    // A fatal assertion returns from this helper alone: the handler is not called, but the calling
    // test goes on to its own checks.
    ASSERT_TRUE(url.has_value()) << address;
    handler(app, RouteCall{*url});
  }
  void open(std::vector<std::pair<std::string, std::string>> query, std::string_view webview = "main") {
    route(handle_tabs_open, "/windows-app/native/tabs/open/", std::move(query), webview);
  }
  void close(const std::string& tab) { route(handle_tabs_close, "/windows-app/native/tabs/close/", {{"tab", tab}}); }
  void navigate(const std::string& tab, const std::string& url) {
    route(handle_tabs_navigate, "/windows-app/native/tabs/navigate/", {{"tab", tab}, {"url", url}});
  }
  void history(const std::string& tab, const std::string& direction) {
    route(handle_tabs_history, "/windows-app/native/tabs/history/", {{"tab", tab}, {"direction", direction}});
  }

  // Makes the child web views of `labels` (hidden) and then activates `active`.
  void live(std::initializer_list<std::string> labels, const std::string& active) {
    // The web views have to be finished before the activation below, because a sleeping tab
    // becomes active only after its loader is done. The last assertion confirms that the wanted
    // start state was reached.
    for (const auto& label : labels) ASSERT_TRUE(ensure_tab_webview(app, label));
    settle();
    activate_tab(app, active);
    settle();
    ASSERT_EQ(active_id(), active);
  }
  // False both for a hidden web view and for a missing one, so a test that means "hidden" must
  // also check that the web view exists.
  bool visible(const std::string& label) {
    const auto state = headless::webview_state(label);
    return state && state->visible;
  }
};

TEST_F(TabRoutes, OpenAddsASleepingTabOnlyForUsableAddresses) {
  open_main_window();
  const std::string base = service("/");
  // Fills the path so that the whole address, scheme and host included, is 4096 bytes long. That
  // is the longest accepted address; the case with one more "b" has 4097 and is refused.
  const std::string long_path = "/kurs/" + std::string(4096 - service("/kurs/").size(), 'a');
  ASSERT_EQ(service(long_path).size(), 4096u);
  // Refused are log-out addresses wherever the login page lies and whatever the order of the
  // query, the application's own /windows-app/ paths, plain http, foreign hosts, relative paths,
  // an embedded null and the empty text. The null case passes its length of 5, as the string would
  // otherwise end after "/a".
  const struct {
    std::string url;
    bool added;
  } cases[] = {
      {service("/kurs/1/"), true},
      {service(long_path), true},
      {service(long_path) + "b", false},
      {"https://WWW." + std::string(build::service_host) + ":443/a/../kurs/", true},
      {service("/wp-login.php?action=logout"), false},
      {service("/blog/wp-login.php?a=1&action=logout"), false},
      {service("/windows-app/native/tabs/open/"), false},
      {service("/windows-app/push/x/"), false},
      {"http://" + std::string(build::service_host) + "/kurs/", false},
      {"https://example.org/kurs/", false},
      {"/kurs/relative/", false},
      {service(std::string("/a\0b/", 5)), false},
      {"", false},
  };
  // Starts at 1 for the main tab. The bool is added as 0 or 1, so after the three accepted
  // addresses the count stands at 4, and a wrongly accepted one shows up at its own case.
  std::size_t expected = 1;
  for (const auto& c : cases) {
    open({{"url", c.url}});
    expected += c.added;
    EXPECT_EQ(tab_ids().size(), expected) << c.url;
  }
  const auto tabs = app.tabs->tabs.snapshot_or({});
  EXPECT_EQ(tabs[3].url, "https://www." + std::string(build::service_host) + "/kurs/");
  // Begins at 1 to leave out the main tab, whose id is no child label. Generated ids have to pass
  // the same label check that other routes apply, and contain no capital letters.
  for (std::size_t i = 1; i < tabs.size(); ++i) {
    EXPECT_TRUE(is_child_tab_label(tabs[i].id));
    EXPECT_TRUE(std::ranges::none_of(tabs[i].id, [](char ch) { return ch >= 'A' && ch <= 'Z'; }));
    EXPECT_FALSE(tabs[i].primary);
  }
  EXPECT_NE(tabs[1].id, tabs[2].id);

  // Without url nothing happens either; a new tab is not activated and has no web view.
  open({{"title", "Ohne"}});
  EXPECT_EQ(tab_ids().size(), expected);
  EXPECT_EQ(active_id(), "main");
  EXPECT_EQ(running_tab_loaders(), 0u);
  EXPECT_EQ(headless::records_of("add_child_webview").size(), 0u);
  // The refused request leaves the list, the last published state and the stored session with the
  // same number of tabs, so none of the three has run ahead of the others.
  EXPECT_EQ(published().at("tabs").size(), expected);
  EXPECT_EQ(saved()->tabs.size(), expected);
}

TEST_F(TabRoutes, OpenTitles) {
  const std::string long_title(130, 'x');
  // A missing title, an empty one and one of blanks alone all give the default. Otherwise outer
  // white space is cut and each inner run becomes one space, so "  Mathe \n  Kurs\t" gives "Mathe
  // Kurs"; the 130 letters are cut to 120.
  const struct {
    std::optional<std::string> title;
    std::string expected;
  } cases[] = {
      {std::nullopt, "QuenToriva"},
      {"", "QuenToriva"},
      {"   ", "QuenToriva"},
      {"  Mathe \n  Kurs\t", "Mathe Kurs"},
      {long_title, std::string(120, 'x')},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> query{{"url", service("/kurs/")}};
    // Leaves the key out altogether for nullopt, which is a different request from title= with an
    // empty value.
    if (c.title) query.emplace_back("title", *c.title);
    open(query);
    EXPECT_EQ(app.tabs->tabs.snapshot_or({}).back().title, c.expected) << c.title.value_or("(none)");
  }
}

TEST_F(TabRoutes, FiftyTabsAtMostAndTheLimitEventGoesToTheMainWebView) {
  open_main_window();
  add_children(1);
  // The child gets a web view so that it could receive a script; the check that it received none
  // would otherwise prove nothing.
  ASSERT_TRUE(ensure_tab_webview(app, A));
  settle();
  app.tabs->tabs.change([](TabList& tabs) {
    // Fills the list directly, without routes, so no publication or save happens here. The id is
    // made from the current size, which grows with each entry, so the ids differ. Stopping at 49
    // leaves room for exactly one more tab.
    while (tabs.size() < 49) {
      tabs.push_back({child_id(100 + static_cast<unsigned>(tabs.size())), "K", service("/k/"), false});
    }
  });

  open({{"url", service("/neu/")}}, A);
  EXPECT_EQ(tab_ids().size(), 50u);
  // Taken after the fiftieth tab, whose opening publishes and saves by itself; the comparison at
  // the end covers the refused request alone.
  const std::size_t before = publications();
  const auto saved_before = saved();

  open({{"url", service("/zu-viel/")}}, A);  // asked by the child tab
  EXPECT_EQ(tab_ids().size(), 50u);
  const auto main_scripts = headless::evaluations("main");
  ASSERT_FALSE(main_scripts.empty());
  EXPECT_EQ(main_scripts.back(),
            "document.dispatchEvent(new CustomEvent('quentoriva:windows-tabs-limit', { detail: { maxTabs: 50 } }));");
  EXPECT_TRUE(headless::evaluations(A).empty());
  EXPECT_EQ(publications(), before);
  EXPECT_EQ(saved(), saved_before);
}

TEST_F(TabRoutes, OpenWithAFailedTabListLockAddsNothing) {
  open_main_window();
  // The failed lock must not be mistaken for a full list: neither the limit event nor a
  // publication reaches the page, and no line is printed.
  poison(app.tabs->tabs);
  open({{"url", service("/kurs/")}});
  EXPECT_TRUE(headless::evaluations("main").empty());
  EXPECT_TRUE(lines.empty());
}

// The active tab is closed: its predecessor (or main) becomes active. A sleeping successor makes
// the main tab active until its web view is ready, so neither the page nor the stored session ever
// names the removed tab.
TEST_F(TabRoutes, CloseSuccessor) {
  // In the third case C is closed while its predecessor B sleeps: "main" is active at once, B is
  // already stored as the active tab and is loading, and after settle() B is active and visible.
  // Closing a tab that is not active changes neither the active tab nor the stored id.
  const struct {
    std::string name;
    std::vector<std::string> live;  // child web views made before
    std::string active;
    std::string closed;
    std::string active_now;    // right after the route
    std::string saved_active;  // stored right after the route
    bool successor_loading;    // the successor's web view is being made
    std::string active_after;  // once the loaders are done
  } cases[] = {
      {"first child, active", {A}, A, A, "main", "main", false, "main"},
      {"second child, active, predecessor live", {A, B}, B, B, A, A, false, A},
      {"third child, active, predecessor sleeping", {C}, C, C, "main", B, true, B},
      {"hidden child", {A, B}, B, A, B, B, false, B},
      {"sleeping child", {B}, B, C, B, B, false, B},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the fixture's end and start by hand, since all cases share one test: each gets a new
    // tab state and a reset desktop. The temporary folder stays the same.
    TearDown();
    SetUp();
    open_main_window();
    add_children(3);
    for (const auto& label : c.live) ASSERT_TRUE(ensure_tab_webview(app, label));
    settle();
    ASSERT_TRUE(activate_tab(app, c.active));
    settle();

    close(c.closed);
    // The closed tab has no web view right after the route, before any loader runs. This holds for
    // the sleeping case too, where there was none to remove.
    EXPECT_FALSE(headless::webview_state(c.closed).has_value());
    EXPECT_EQ(tab_ids().size(), 3u);
    EXPECT_EQ(active_id(), c.active_now);
    EXPECT_EQ(published().at("activeId"), c.active_now);
    EXPECT_EQ(published().at("tabs").size(), 3u);
    ASSERT_TRUE(saved().has_value());
    EXPECT_EQ(saved()->active_id, c.saved_active);
    EXPECT_EQ(saved()->tabs.size(), 3u);
    EXPECT_EQ(!loading_ids().empty(), c.successor_loading);

    // Lets a sleeping successor finish loading. Where nothing was loading, the active tab must
    // come out of this unchanged.
    settle();
    EXPECT_EQ(active_id(), c.active_after);
    EXPECT_EQ(published().at("activeId"), c.active_after);
    if (c.active_after != "main") {
      EXPECT_TRUE(visible(c.active_after));
    }
  }
}

TEST_F(TabRoutes, CloseRefusesTheMainTabAndOtherTexts) {
  open_main_window();
  add_children(1);
  // Labels are compared exactly, so "Main" is not the main tab; child_id(5) is well formed but not
  // in the list. The request without a tab value follows after the loop.
  for (const std::string& tab : std::vector<std::string>{"main", "Main", "document", "tab-", child_id(5)}) {
    close(tab);
  }
  route(handle_tabs_close, "/windows-app/native/tabs/close/", {});
  EXPECT_EQ(tab_ids().size(), 2u);
  // No publication and no stored session at all: a refusal stops before both steps, and the set-up
  // above causes neither.
  EXPECT_EQ(publications(), 0u);
  EXPECT_FALSE(saved().has_value());
}

TEST_F(TabRoutes, NavigateMainAndLiveTabsLoadTheAddress) {
  open_main_window();
  add_children(2);
  live({A}, "main");
  // Drops the navigations recorded during set-up, so the comparisons below can demand exactly one
  // entry for each web view.
  forget_navigations();

  navigate("main", service("/profil/"));
  navigate(A, service("/kurs/1/lektion/"));
  EXPECT_EQ(shell_navigations("main"), std::vector<std::string>{service("/profil/")});
  EXPECT_EQ(shell_navigations(A), std::vector<std::string>{service("/kurs/1/lektion/")});
  // The recorded addresses change only with the finished loads.
  EXPECT_EQ(app.tabs->tabs.snapshot_or({})[1].url, service("/kurs/1/"));

  // Both routes report a failed navigation on the error stream, with a text of its own for the
  // main tab. The lines come in the order of the two calls.
  headless::set_failure("navigate", "gesperrt");
  navigate("main", service("/a/"));
  navigate(A, service("/b/"));
  EXPECT_EQ(lines_of(OutputStream::err),
            (std::vector<std::string>{"QuenToriva Tabs: Haupttab-Navigation fehlgeschlagen: gesperrt",
                                      "QuenToriva Tabs: Navigation fehlgeschlagen: gesperrt"}));
}

TEST_F(TabRoutes, NavigateASleepingTabStoresTheAddressAndMakesItsWebViewHidden) {
  open_main_window();
  add_children(2);
  // There is no web view to navigate, so the new address goes into the list and the stored session
  // first, and the loader then makes the web view with it.
  navigate(B, service("/kurs/neu/"));
  EXPECT_EQ(app.tabs->tabs.snapshot_or({})[2].url, service("/kurs/neu/"));
  EXPECT_EQ(saved()->tabs[2].url, service("/kurs/neu/"));
  EXPECT_EQ(loading_ids(), std::set<std::string>{B});
  settle();
  ASSERT_TRUE(headless::webview_state(B).has_value());
  // Navigating does not activate: the web view exists with the new address, but stays hidden while
  // "main" remains active.
  EXPECT_FALSE(visible(B));
  EXPECT_EQ(headless::webview_state(B)->url, service("/kurs/neu/"));
  EXPECT_EQ(active_id(), "main");

  // The activation takes effect without settle(), as the web view is ready. The single creation
  // record shows that it was reused and not made a second time.
  EXPECT_TRUE(activate_tab(app, B));
  EXPECT_TRUE(visible(B));
  EXPECT_EQ(headless::records_of("add_child_webview").size(), 1u);
}

TEST_F(TabRoutes, NavigateRefusals) {
  open_main_window();
  add_children(1);
  forget_navigations();
  const std::string logout = service("/wp-login.php?action=logout");
  // The two tabs would betray an accepted address differently: the main tab by a navigation, the
  // sleeping child by a changed address, a running loader or a stored session. The checks at the
  // end look for all of these.
  for (const std::string& tab : std::vector<std::string>{std::string("main"), A}) {
    navigate(tab, logout);
    navigate(tab, "https://example.org/");
    navigate(tab, service("/windows-app/native/x/"));
    navigate(tab, "kein Ziel");
  }
  navigate("Main", service("/kurs/"));
  route(handle_tabs_navigate, "/windows-app/native/tabs/navigate/", {{"tab", A}});
  route(handle_tabs_navigate, "/windows-app/native/tabs/navigate/", {{"url", service("/kurs/")}});
  EXPECT_TRUE(shell_navigations("main").empty());
  EXPECT_EQ(app.tabs->tabs.snapshot_or({})[1].url, service("/kurs/1/"));
  EXPECT_EQ(running_tab_loaders(), 0u);
  EXPECT_FALSE(saved().has_value());
}

TEST_F(TabRoutes, HistoryDirections) {
  open_main_window();
  add_children(2);
  live({A}, "main");
  // Directions are matched exactly, so "Back", "up" and the empty text run nothing, and so does a
  // tab that is unknown or asleep.
  const struct {
    std::string tab, direction;
    std::string webview;  // where a script goes, "" for none
    std::string script;
  } cases[] = {
      {"main", "back", "main", "window.history.back();"},
      {A, "forward", A, "window.history.forward();"},
      {A, "back", A, "window.history.back();"},
      {A, "Back", "", ""},
      {A, "up", "", ""},
      {A, "", "", ""},
      {B, "back", "", ""},  // sleeping: not loaded
      {"Main", "back", "", ""},
  };
  for (const auto& c : cases) {
    // Earlier steps may already have run scripts in these web views, so each case is judged by the
    // growth of both counts together. A script sent to the wrong web view therefore still counts,
    // and the comparison with the expected target then fails.
    const auto main_before = headless::evaluations("main").size();
    const auto a_before = headless::evaluations(A).size();
    history(c.tab, c.direction);
    const auto main_after = headless::evaluations("main");
    const auto a_after = headless::evaluations(A);
    const std::size_t added = (main_after.size() - main_before) + (a_after.size() - a_before);
    SCOPED_TRACE(c.tab + " " + c.direction);
    if (c.webview.empty()) {
      EXPECT_EQ(added, 0u);
    } else {
      ASSERT_EQ(added, 1u);
      EXPECT_EQ(c.webview == "main" ? main_after.back() : a_after.back(), c.script);
    }
  }
  EXPECT_EQ(running_tab_loaders(), 0u);
  // A history request for the sleeping tab must not wake it: no loader was started and no web view
  // was made.
  EXPECT_FALSE(headless::webview_state(B).has_value());
}

TEST_F(TabRoutes, ProfileMenuGoesToTheNamedLiveChildOnly) {
  open_main_window();
  add_children(2);
  live({A}, A);
  const std::size_t main_before = headless::evaluations("main").size();
  // The one tab that is served comes last; the main tab, a sleeping child and an unknown label
  // come before it. Exactly one script may therefore arrive in the child, and the main web view's
  // count may not grow.
  for (const std::string& tab : std::vector<std::string>{std::string("main"), B, std::string("tab-x"), A}) {
    route(handle_tab_profile_menu, "/windows-app/native/tab/profile-menu/", {{"tab", tab}});
  }
  EXPECT_EQ(headless::evaluations(A), std::vector<std::string>{std::string(tab_profile_menu_event_script)});
  EXPECT_EQ(tab_profile_menu_event_script,
            "document.dispatchEvent(new CustomEvent('quentoriva:windows-tab-profile-menu'));");
  EXPECT_EQ(headless::evaluations("main").size(), main_before);
}

TEST_F(TabRoutes, StateRoutePublishes) {
  open_main_window();
  route(handle_tabs_state, "/windows-app/native/tabs/state/", {});
  EXPECT_EQ(publications(), 1u);
  // Without a tab value the activation publishes nothing. Naming "main" publishes again although
  // that tab is active already.
  route(handle_tabs_activate, "/windows-app/native/tabs/activate/", {});
  EXPECT_EQ(publications(), 1u);
  route(handle_tabs_activate, "/windows-app/native/tabs/activate/", {{"tab", "main"}});
  EXPECT_EQ(publications(), 2u);
}

TEST_F(TabRoutes, ResolveSourceTab) {
  open_main_window();
  add_children(2);
  live({A}, "main");
  // Only a tab with a web view is accepted as the source; everything else falls back to "main".
  // With repeated values the first decides, even when it is empty, so sourceTab=&sourceTab=<child>
  // gives "main".
  const struct {
    std::string query;
    std::string expected;
  } cases[] = {
      {"", "main"},
      {"sourceTab=main", "main"},
      {"sourceTab=document", "main"},
      {"sourceTab=" + A, A},
      {"sourceTab=" + B, "main"},  // listed, sleeping
      {"sourceTab=" + child_id(9), "main"},
      {"sourceTab=" + A + "&sourceTab=main", A},
      {"sourceTab=&sourceTab=" + A, "main"},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(service("/windows-app/native/system/settings/refresh/?") + c.query);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(resolve_source_tab(app, *url), c.expected) << c.query;
  }
}

}  // namespace
}  // namespace qv
