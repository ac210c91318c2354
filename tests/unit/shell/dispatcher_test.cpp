/*
 * Drives the navigation decision through the headless platform and checks three results of each
 * navigation: whether it may load, which route handler ran, and what was handed to the system
 * opener. The fixture creates two web views whose navigation callback leads into the dispatcher,
 * and a table of recording handlers replaces the real ones. `navigate` first makes the web view
 * show a page, then simulates the request and gathers the results, which `expect` compares with a
 * case. The last test calls the dispatcher directly and counts allocations through a replaced
 * operator new.
 */
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "build_settings.hpp"
#include "platform/headless/control.hpp"
#include "platform/event_loop.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "shell/bridge_addresses.hpp"

// Counts allocations on this thread while armed, to hold the dispatcher to "no allocation until a
// route matches".
namespace {
// Both variables are per thread, so allocations made by other threads during a measurement are not
// counted.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Replaces the global allocator for the whole test program, so library code called by the
// dispatcher is counted as well. The default array form of new calls this one and is therefore
// included.
void* operator new(std::size_t size) {
  if (counting) ++allocations;
  // A request for zero bytes asks for one, because malloc(0) may return null and operator new must
  // not.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both forms of delete release with free because the memory came from malloc; the sized form is
// the one compilers may call when they know the type.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace qv {
namespace {

namespace headless = platform::headless;
using platform::FrameKind;

// The search restarts at the front after each replacement, so it ends only if the host does not
// itself contain {h}.
std::string with_host(std::string text) {
  for (std::size_t pos; (pos = text.find("{h}")) != std::string::npos;) text.replace(pos, 3, build::service_host);
  return text;
}

// Gives the form in which the opener is expected to receive an address: parsed and written out
// again, not as the page typed it. The fallback text keeps an unparsable address from passing as a
// real one.
std::string serialised(const std::string& address) {
  const auto url = parse_url(address);
  return url ? url->href() : "(does not parse)";
}

// What the route handlers saw.
struct Hit {
  // The row is the number given to `record` in the table below, counted from 1 so that 0 can mean
  // that no handler ran.
  int row;
  std::string url;
};
// Global because the handlers are plain functions with no place to keep state. It is emptied
// before each test and again before each simulated navigation.
std::vector<Hit> hits;

// The row is a template argument, so each table entry gets its own function and the hit tells
// which entry was chosen.
template <int Row>
void record(App&, const RouteCall& call) {
  hits.push_back({Row, call.url.href()});
}
// Turns a path constant into a plain predicate function, as the table needs. The parameter is a
// reference, so the path must be an object with static storage and not a literal.
template <const std::string_view& Path>
bool path_is(const Url& url) {
  return is_service_route(url, Path);
}

// The route table as app/ assembles it, with recording handlers; the push callback guards itself.
constexpr Route table[] = {
    {path_is<route_path::tabs_open>, record<1>},
    {path_is<route_path::tabs_activate>, record<2>},
    {path_is<route_path::tabs_close>, record<3>},
    {path_is<route_path::tabs_state>, record<4>},
    {path_is<route_path::tabs_navigate>, record<5>},
    {path_is<route_path::tabs_history>, record<6>},
    {path_is<route_path::tab_profile_menu>, record<7>},
    {path_is<route_path::document_open>, record<8>},
    {path_is<route_path::external_open>, record<9>},
    {path_is<route_path::status_connection>, record<10>},
    {path_is<route_path::status_progress>, record<11>},
    {is_performance_log_url, record<12>},
    {is_diagnostics_bridge_url, record<13>},
    {is_system_settings_url, record<14>},
    {is_window_bridge_url, record<15>},
    {path_is<route_path::push_callback>, record<16>, true},
    {path_is<route_path::push_clear>, record<17>},
    {is_passkey_start_url, record<18>},
};

// Every route path with the row that handles it.
std::vector<std::pair<std::string_view, int>> route_rows() {
  namespace r = route_path;
  // The numbers must agree with the `record` arguments in the table. When a row is added or moved
  // there, this list has to follow.
  std::vector<std::pair<std::string_view, int>> rows = {
      {r::tabs_open, 1},       {r::tabs_activate, 2},     {r::tabs_close, 3},        {r::tabs_state, 4},
      {r::tabs_navigate, 5},   {r::tabs_history, 6},      {r::tab_profile_menu, 7},  {r::document_open, 8},
      {r::external_open, 9},   {r::status_connection, 10}, {r::status_progress, 11}, {r::performance_log, 12},
      {r::push_callback, 16},  {r::push_clear, 17},       {r::passkey_start, 18},
  };
  // These three families have one table row each for several paths, so all paths of a family
  // expect the same number.
  for (auto path : r::diagnostics_routes) rows.emplace_back(path, 13);
  for (auto path : r::system_settings_routes) rows.emplace_back(path, 14);
  for (auto path : r::window_routes) rows.emplace_back(path, 15);
  return rows;
}

const std::string service_page = with_host("https://{h}/kurse/mathematik/");
const std::string tab = "tab-0123456789abcdef0123456789abcdef";

// What one simulated navigation led to.
struct Outcome {
  bool allowed;
  int row;  // the handler that ran, 0 for none
  // Only the addresses opened during this navigation, not those from earlier ones in the same
  // test.
  std::vector<std::string> opened;
};

struct Dispatcher : ::testing::Test {
  App app;

  // The reset comes first so that nothing from an earlier test remains, and the app must be
  // initialised before windows can be created.
  void SetUp() override {
    headless::reset();
    ASSERT_TRUE(platform::init_app().has_value());
    hits.clear();
    app.routes = table;
    // Creates two web views, "main" and a tab, because the dispatcher judges the one that asks.
    // Window and web view share a label, and both start on a service page, the state in which
    // routes may run.
    for (const std::string& label : {std::string("main"), tab}) {
      platform::WindowSpec window;
      window.label = label;
      platform::WebViewSpec webview;
      webview.label = label;
      webview.url = service_page;
      webview.on_navigation = main_webview_on_navigation(app);
      ASSERT_TRUE(platform::create_window(window, std::move(webview)).has_value());
    }
  }
  void TearDown() override { headless::reset(); }

  // `webview` shows `address` now, without asking the handler.
  void shows(const std::string& webview, const std::string& address) {
    // A fatal assertion in a helper leaves only the helper, so the calling test goes on after a
    // failed load.
    ASSERT_TRUE(headless::simulate_page_load(webview, address).has_value());
    // Finishes the work queued by the load before the navigation under test begins.
    headless::run_pending_tasks();
  }

  // The page in `webview` (showing `shown`) navigates to `address`.
  Outcome navigate(const std::string& address, FrameKind frame = FrameKind::top, const std::string& webview = "main",
                   const std::string& shown = service_page, headless::NavigationDetails details = {}) {
    // The page is set before the hits are cleared and the opener's list is measured, so that
    // nothing caused by the load is counted as a result of the navigation.
    shows(webview, shown);
    hits.clear();
    // The platform's list keeps growing during a test. Its length beforehand marks where the new
    // entries begin: with 2 before and 3 after, only the third is returned.
    const std::size_t opened_before = headless::opened_urls().size();
    const auto verdict = headless::simulate_navigation(webview, address, frame, std::nullopt, details);
    EXPECT_TRUE(verdict.has_value()) << address;
    // The outcome has room for a single row, so a second handler is reported here instead of being
    // dropped silently.
    if (hits.size() > 1) ADD_FAILURE() << address << ": more than one handler ran";
    const auto opened = headless::opened_urls();
    // If the simulation itself failed, the navigation counts as allowed; the check above has
    // already marked the test as failed by then.
    return {verdict.value_or(true), hits.empty() ? 0 : hits.front().row,
            std::vector<std::string>(opened.begin() + static_cast<std::ptrdiff_t>(opened_before), opened.end())};
  }
};

enum class Verdict { allow, cancel };
enum class Opens { no, yes };

struct Case {
  std::string address;
  Verdict verdict;
  int row;
  Opens opens;
};

// With Opens::no the address serves only as a label in messages, so callers may pass another text
// there. With Opens::yes it is also the address the opener must have received.
void expect(const Outcome& got, const Case& c) {
  EXPECT_EQ(got.allowed, c.verdict == Verdict::allow) << c.address;
  EXPECT_EQ(got.row, c.row) << c.address;
  if (c.opens == Opens::yes) {
    // Comparing the whole list also catches an address that is opened twice.
    EXPECT_EQ(got.opened, std::vector<std::string>{serialised(c.address)}) << c.address;
  } else {
    EXPECT_TRUE(got.opened.empty()) << c.address;
  }
}

// A route is a command and not a page, so its navigation is cancelled even though the handler ran.
// Unknown parameters, empty pairs and a foreign address inside the query must neither disturb the
// match nor reach the opener.
TEST_F(Dispatcher, EveryRouteIsRunAndCancelled) {
  for (const auto& [path, row] : route_rows()) {
    const std::string route(path);
    for (const std::string& address : {
             with_host("https://{h}") + route,
             with_host("https://www.{h}") + route,
             with_host("https://{h}") + route + "?sourceTab=main&extra=1&__qvs=geheim#x",
             with_host("https://www.{h}") + route + "?unbekannt=&&url=https%3A%2F%2Fother.example%2F",
         }) {
      expect(navigate(address), {address, Verdict::cancel, row, Opens::no});
    }
  }
}

// Near misses of a route are ordinary service pages: allowed, nothing run, nothing opened.
TEST_F(Dispatcher, NearMissesOfRoutesLoadAsPages) {
  for (const auto& [path, row] : route_rows()) {
    const std::string route(path);
    std::string upper = route;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The five variants are: without the final slash, with a second one, with a doubled slash in
    // front, in capitals, and with a further segment. For a path /a/b/ they are /a/b, /a/b/, with
    // one more slash, //a/b/, /A/B/ and /a/b/x/.
    for (const std::string& address : {
             with_host("https://{h}") + route.substr(0, route.size() - 1),
             with_host("https://{h}") + route + "/",
             with_host("https://{h}/") + route,
             with_host("https://{h}") + upper,
             with_host("https://{h}") + route + "x/",
         }) {
      expect(navigate(address), {address, Verdict::allow, 0, Opens::no});
    }
  }
}

// All of these come from the top frame without a gesture. Https addresses of the service load,
// other web, mail and telephone addresses are cancelled and opened outside, and file addresses are
// cancelled without being opened. The remaining schemes load in place.
TEST_F(Dispatcher, AddressesThatAreNoRoute) {
  const std::vector<Case> cases = {
      {with_host("https://{h}/"), Verdict::allow, 0, Opens::no},
      {with_host("https://www.{h}/kurse/?a=1#b"), Verdict::allow, 0, Opens::no},
      {with_host("https://{h}:8443/kurse/"), Verdict::allow, 0, Opens::no},
      {with_host("https://{h}/windows-app/passkey/complete/?code=c&state=s&verifier=v"), Verdict::allow, 0, Opens::no},
      {with_host("https://{h}/windows-app/native/unbekannt/"), Verdict::allow, 0, Opens::no},
      {with_host("https://{h}/windows-app/native/diagnostics/"), Verdict::allow, 0, Opens::no},
      {with_host("https://{h}/windows-app/push/"), Verdict::allow, 0, Opens::no},
      {"https://other.example/windows-app/native/tabs/open/?url=x", Verdict::cancel, 0, Opens::yes},
      {with_host("https://sub.{h}/windows-app/native/tabs/open/"), Verdict::cancel, 0, Opens::yes},
      {with_host("https://{h}.evil.example/windows-app/native/window/close/"), Verdict::cancel, 0, Opens::yes},
      {with_host("http://{h}/windows-app/native/tabs/open/"), Verdict::cancel, 0, Opens::yes},
      {with_host("http://www.{h}/kurse/"), Verdict::cancel, 0, Opens::yes},
      {"http://other.example/", Verdict::cancel, 0, Opens::yes},
      {"HTTPS://Other.Example/a b?q=\xC3\xBC", Verdict::cancel, 0, Opens::yes},
      {"mailto:info@example.org?subject=Hallo Welt", Verdict::cancel, 0, Opens::yes},
      {"MAILTO:info@example.org", Verdict::cancel, 0, Opens::yes},
      {"tel:+49301234567", Verdict::cancel, 0, Opens::yes},
      {"about:blank", Verdict::allow, 0, Opens::no},
      {"data:text/html,<p>Hallo</p>", Verdict::allow, 0, Opens::no},
      {"javascript:void(0)", Verdict::allow, 0, Opens::no},
      {with_host("blob:https://{h}/0f1e2d3c"), Verdict::allow, 0, Opens::no},
      {"quentoriva-windows://open?path=/kurse/", Verdict::allow, 0, Opens::no},
      {"file:///etc/passwd", Verdict::cancel, 0, Opens::no},
      {"FILE:///C:/Windows/win.ini", Verdict::cancel, 0, Opens::no},
      {"file://server/share/x", Verdict::cancel, 0, Opens::no},
  };
  for (const Case& c : cases) expect(navigate(c.address), c);
}

// The rule table: frame kind x user gesture x stage (at the navigation action, or asked again as top
// at the response) x kind of address.
struct RuleCase {
  std::string address;
  FrameKind frame;
  bool gesture;
  bool at_response;
  Verdict verdict;
  int row;
  Opens opens;
};

TEST_F(Dispatcher, OnlyTheTopFrameOrTheUsersClickRunsRoutesOrOpensAnything) {
  // The short names keep the table readable. G and R are both true and differ only by column: the
  // third is the gesture, the fourth the response stage, and `no` means false in either.
  constexpr FrameKind T = FrameKind::top, S = FrameKind::sub, U = FrameKind::unknown;
  constexpr bool G = true, R = true, no = false;
  constexpr Verdict A = Verdict::allow, C = Verdict::cancel;
  const std::string route = with_host("https://{h}/windows-app/native/tabs/open/?sourceTab=main&url=x");
  // The table marks this route as guarding itself, which is why its handler also runs for an
  // unknown frame, where the ordinary route above is cancelled without running. A known subframe
  // or the response stage still stops it.
  const std::string callback = with_host("https://{h}/windows-app/push/callback/?code=c&state=s");
  const std::string service = with_host("https://{h}/kurse/");
  const std::string foreign = "https://video.example/embed/1";
  const std::vector<RuleCase> cases = {
      // A route runs for the top frame at the action only; a gesture makes no frame the top one.
      {route, T, no, no, C, 1, Opens::no},
      {route, T, G, no, C, 1, Opens::no},
      {route, T, no, R, C, 0, Opens::no},  // a redirect to a route is never run
      {route, U, no, no, C, 0, Opens::no},
      {route, U, G, no, C, 0, Opens::no},
      {route, S, G, no, C, 0, Opens::no},
      {callback, U, no, no, C, 16, Opens::no},  // the route guards itself
      {callback, T, no, no, C, 16, Opens::no},
      {callback, T, no, R, C, 0, Opens::no},
      {callback, S, no, no, C, 0, Opens::no},
      // Service pages load in every frame and at every stage.
      {service, T, no, no, A, 0, Opens::no},
      {service, U, no, no, A, 0, Opens::no},
      {service, S, no, no, A, 0, Opens::no},
      {service, T, no, R, A, 0, Opens::no},
      // Foreign https: the top frame's goes out; an unknown frame's loads and is asked again at the
      // response (as top, where it goes out); a subframe's loads.
      {foreign, T, no, no, C, 0, Opens::yes},
      {foreign, T, no, R, C, 0, Opens::yes},
      {foreign, U, no, no, A, 0, Opens::no},
      {foreign, U, G, no, A, 0, Opens::no},
      {foreign, S, G, no, A, 0, Opens::no},
      // http, mail and telephone: opened for the top frame or the user's click, never for a frame
      // that navigates itself.
      {"http://other.example/", T, no, no, C, 0, Opens::yes},
      {"http://other.example/", T, no, R, C, 0, Opens::yes},
      {"http://other.example/", U, no, no, C, 0, Opens::no},
      {"http://other.example/", U, G, no, C, 0, Opens::yes},
      {"http://other.example/", S, no, no, A, 0, Opens::no},
      {"http://other.example/", S, G, no, A, 0, Opens::no},
      {"mailto:x@example.org?attach=/etc/passwd", T, no, no, C, 0, Opens::yes},
      {"mailto:x@example.org?attach=/etc/passwd", U, no, no, C, 0, Opens::no},
      {"mailto:x@example.org?attach=/etc/passwd", U, G, no, C, 0, Opens::yes},
      {"mailto:x@example.org?attach=/etc/passwd", S, G, no, A, 0, Opens::no},
      {"tel:+49301234567", T, no, no, C, 0, Opens::yes},
      {"tel:+49301234567", U, no, no, C, 0, Opens::no},
      {"tel:+49301234567", U, G, no, C, 0, Opens::yes},
      {"tel:+49301234567", S, no, no, A, 0, Opens::no},
      // file: never; about:blank always.
      {"file:///etc/passwd", T, G, no, C, 0, Opens::no},
      {"file:///etc/passwd", U, G, no, C, 0, Opens::no},
      {"file:///etc/passwd", S, no, no, C, 0, Opens::no},
      {"file:///etc/passwd", T, no, R, C, 0, Opens::no},
      {"about:blank", T, no, no, A, 0, Opens::no},
      {"about:blank", U, no, no, A, 0, Opens::no},
      {"about:blank", S, no, no, A, 0, Opens::no},
      {"about:blank", T, no, R, A, 0, Opens::no},
  };
  for (const RuleCase& c : cases) {
    // The same address appears in several rows, so the trace names the combination that failed.
    SCOPED_TRACE(testing::Message() << "frame " << static_cast<int>(c.frame) << " gesture " << c.gesture
                                    << " at response " << c.at_response);
    // The two flags are passed by position, gesture first and response stage second.
    expect(navigate(c.address, c.frame, "main", service_page, {c.gesture, c.at_response}),
           {c.address, c.verdict, c.row, c.opens});
  }
}

// An address whose query carries the bridge secret's key (whatever its value, however it is encoded)
// and that is no route is cancelled and never handed to the opener, in every frame and at every stage.
TEST_F(Dispatcher, AnAddressWithTheSecretsKeyIsNeverOpened) {
  // Each address would otherwise load or be opened. The first has a trailing dot on its host and
  // so is no service address, the second would be an ordinary page. In the fourth, %42 decodes to
  // B, so the key matches only after decoding; the fifth and sixth have no value at all.
  const std::vector<std::string> carrying = {
      with_host("https://{h}./windows-app/native/window/state/?sourceTab=main&qvBridge=0123456789abcdef"),
      with_host("https://{h}/kurse/?qvBridge=0123456789abcdef"),
      "https://other.example/?a=1&qvBridge=0123456789abcdef#x",
      "https://other.example/?qv%42ridge=0123456789abcdef",
      "https://other.example/?qvBridge",
      "http://other.example/?qvBridge=",
      "mailto:x@example.org?qvBridge=0123456789abcdef",
      "tel:+49301234567?qvBridge=1",
  };
  // Eight addresses, three frame kinds and four combinations of gesture and stage give 96
  // navigations, all with the same expected result.
  for (const std::string& address : carrying) {
    for (const FrameKind frame : {FrameKind::top, FrameKind::unknown, FrameKind::sub}) {
      for (const headless::NavigationDetails details :
           {headless::NavigationDetails{}, {true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(testing::Message() << "frame " << static_cast<int>(frame) << " gesture " << details.user_gesture
                                        << " at response " << details.at_response);
        expect(navigate(address, frame, "main", service_page, details), {address, Verdict::cancel, 0, Opens::no});
      }
    }
  }
  // Near misses are ordinary addresses.
  for (const std::string address :
       {"https://other.example/?qvBridgeX=1", "https://other.example/?x=qvBridge", "https://other.example/qvBridge=1",
        "https://other.example/?qv%4Aridge=1"}) {
    // The key has to match as a whole name in the query: a longer name, the same text as a value
    // or in the path does not count, and %4A decodes to J and makes another name.
    expect(navigate(address), {address, Verdict::cancel, 0, Opens::yes});
  }
  // A route with it runs as before.
  const std::string route = with_host("https://{h}/windows-app/native/window/state/?qvBridge=0123456789abcdef");
  // Row 15 must still run, so a matching route takes precedence over the check for the key.
  expect(navigate(route), {route, Verdict::cancel, 15, Opens::no});
}

// The page being shown decides, not only the target. The route is cancelled in every case, and
// only the handler depends on the page. The passkey completion page counts as a service page here
// although it is not an internal page.
TEST_F(Dispatcher, RouteRunsOnlyWhileTheRequestingWebViewShowsAServicePage) {
  const std::string route = with_host("https://{h}/windows-app/native/window/state/");
  const std::vector<std::pair<std::string, bool>> shown = {
      {with_host("https://{h}/kurse/"), true},
      {with_host("https://www.{h}/"), true},
      {with_host("https://{h}/windows-app/passkey/complete/?code=c"), true},
      {"https://other.example/", false},
      {with_host("https://sub.{h}/"), false},
      {with_host("http://{h}/"), false},
      {"about:blank", false},
      {"data:text/html,<a href=x>x</a>", false},
      {"file:///tmp/x.html", false},
      {"kein gültiger Text", false},
  };
  for (const auto& [page, runs] : shown) {
    // The shown page is passed as the case's address so that a failure names it; nothing is
    // opened, so it is not compared.
    expect(navigate(route, FrameKind::top, "main", page), {page, Verdict::cancel, runs ? 15 : 0, Opens::no});
  }
}

TEST_F(Dispatcher, TheRequestingWebViewIsJudged) {
  const std::string route = with_host("https://{h}/windows-app/native/tabs/close/?sourceTab=") + tab + "&tab=x";
  // The main web view shows a foreign page while the tab shows a service page, so the route runs
  // only if the tab is the one examined. The second half swaps the roles.
  shows("main", "https://other.example/");
  expect(navigate(route, FrameKind::top, tab), {route, Verdict::cancel, 3, Opens::no});
  // Stops the test here if the count is wrong, since the next line reads the first element.
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].url, serialised(route));

  shows(tab, "https://other.example/");
  expect(navigate(route, FrameKind::top, "main"), {route, Verdict::cancel, 3, Opens::no});
  ASSERT_EQ(hits.size(), 1u);

  // A web view the engine no longer has, or one whose address cannot be read, shows no service page.
  const Url url = *parse_url(route);
  // Removes the hit left by the navigation above, so the final check covers only the two direct
  // calls.
  hits.clear();
  // Called directly because a web view that does not exist cannot be made to navigate. The request
  // is refused and no handler runs.
  EXPECT_FALSE(handle_native_navigation(app, {"tab-ffffffffffffffffffffffffffffffff", url, route, FrameKind::top}));
  // Makes reading the web view's address fail, which must count as showing no service page and not
  // as permission.
  headless::set_failure("webview_url", "kaputt");
  EXPECT_FALSE(handle_native_navigation(app, {"main", url, route, FrameKind::top}));
  EXPECT_TRUE(hits.empty());
}

TEST_F(Dispatcher, FailedOpeningStillCancels) {
  // Every opening attempt fails from here on. The page must stay where it is all the same, because
  // a failed opener is no reason to load a foreign address inside the window.
  headless::set_failure("open_url", "Kein Browser");
  for (const std::string address : {"https://other.example/", "mailto:a@example.org"}) {
    const Outcome got = navigate(address);
    EXPECT_FALSE(got.allowed) << address;
    // Failed attempts are recorded as well, so the last record shows both the address that was
    // tried and that it failed.
    const auto calls = headless::records_of("open_url");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().argument, serialised(address));
    EXPECT_TRUE(calls.back().failed);
  }
}

// Until a route matches, a decision allocates nothing; the route's own work may.
TEST_F(Dispatcher, DecisionsWithoutAMatchedRouteAllocateNothing) {
  // Route addresses appear here only with a subframe or an unknown frame, where no handler runs.
  // The ones with the key are included because looking for it must work without building decoded
  // strings, even when it is written with %42.
  const std::vector<std::pair<std::string, FrameKind>> cases = {
      {with_host("https://{h}/kurse/mathematik/?a=1"), FrameKind::top},
      {with_host("https://www.{h}/windows-app/native/tabs/open"), FrameKind::top},
      {with_host("https://{h}/windows-app/passkey/complete/?code=c"), FrameKind::top},
      {"about:blank", FrameKind::top},
      {"data:text/html,x", FrameKind::top},
      {"file:///etc/passwd", FrameKind::top},
      {"https://video.example/embed/1", FrameKind::sub},
      {"https://video.example/embed/1", FrameKind::unknown},
      {with_host("https://{h}/windows-app/native/tabs/open/"), FrameKind::sub},
      {with_host("https://{h}/windows-app/native/window/close/"), FrameKind::unknown},
      {"https://other.example/?a=1&qv%42ridge=x", FrameKind::unknown},
      {"mailto:x@example.org?qvBridge=x", FrameKind::top},
      {with_host("https://{h}./x/?qvBridge=x"), FrameKind::top},
  };
  for (const auto& [address, frame] : cases) {
    // Parsing and building both requests allocate, so they are finished before the counter is
    // armed.
    const Url url = *parse_url(address);
    const platform::NavigationRequest request{"main", url, address, frame};
    const platform::NavigationRequest at_response{"main", url, address, frame, true, true};
    allocations = 0;
    counting = true;
    bool allowed = handle_native_navigation(app, request);
    // The call stands left of && so that the second decision is made even when the first was a
    // refusal; the other way round it would be skipped and its allocations missed.
    allowed = handle_native_navigation(app, at_response) && allowed;
    // Disarmed before the check, whose failure message may itself allocate.
    counting = false;
    EXPECT_EQ(allocations, 0u) << address;
    (void)allowed;
  }
  // Confirms that the measured decisions really were ones in which no handler ran; a hit would
  // have allocated on its own account.
  EXPECT_TRUE(hits.empty());
}

}  // namespace
}  // namespace qv
