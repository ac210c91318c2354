#include "tabs/tab_handlers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "base/url.hpp"
#include "platform/event_loop.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "shell/app.hpp"
#include "shell/bridge_addresses.hpp"
#include "tabs/tab_activation.hpp"
#include "tabs/tab_routes.hpp"
#include "tabs/tabs_session.hpp"
#include "support/manual_clock.hpp"
#include "support/tabs_fixture.hpp"

namespace qv {
namespace {

using namespace test::tab_names;
using platform::PageLoadEvent;

bool is_tabs_state_route(const Url& url) { return is_service_route(url, route_path::tabs_state); }
constexpr Route tabs_state_only[] = {{is_tabs_state_route, handle_tabs_state}};

using TabHandlers = test::TabsFixture;

TEST_F(TabHandlers, RecordTabUrlKeepsInternalPagesOnly) {
  open_main_window();
  add_children(1);
  const std::string upper = "https://WWW." + std::string(build::service_host) + ":443/Kurs/./x/";
  const struct {
    std::string label, url;
    std::string stored;  // the address of that tab afterwards ("" when the label is none)
    bool changed;
  } cases[] = {
      {"main", service("/profil/"), service("/profil/"), true},
      {"main", service("/profil/"), service("/profil/"), false},
      {"main", service("/wp-login.php?action=logout"), service("/profil/"), false},
      {"main", service("/windows-app/native/tabs/state/"), service("/profil/"), false},
      {"main", "https://example.org/", service("/profil/"), false},
      {"main", "about:blank", service("/profil/"), false},
      {A, upper, "https://www." + std::string(build::service_host) + "/Kurs/x/", true},
      {child_id(9), service("/neu/"), "", false},
      {"Main", service("/neu/"), "", false},
  };
  for (const auto& c : cases) {
    const std::size_t before = publications();
    record_tab_url(app, c.label, c.url);
    EXPECT_EQ(publications(), before + (c.changed ? 1 : 0)) << c.label << " " << c.url;
    const auto tabs = app.tabs->tabs.snapshot_or({});
    if (!c.stored.empty()) {
      const auto found = std::ranges::find(tabs, c.label, &WindowsTabEntry::id);
      ASSERT_NE(found, tabs.end());
      EXPECT_EQ(found->url, c.stored) << c.url;
      if (c.changed) {
        EXPECT_EQ(saved()->tabs[static_cast<std::size_t>(found - tabs.begin())].url, c.stored);
      }
    }
  }
  EXPECT_EQ(tab_ids().size(), 2u);

  poison(app.tabs->tabs);
  record_tab_url(app, "main", service("/anders/"));
  EXPECT_TRUE(lines.empty());
}

TEST_F(TabHandlers, TitlesNeverFallBackToTheBareProductName) {
  open_main_window();
  const struct {
    std::string stored, title, expected;
  } cases[] = {
      {"Mathe | QuenToriva", "QUENTORIVA", "Mathe | QuenToriva"},
      {"Mathe | QuenToriva", "  quenToriva ", "Mathe | QuenToriva"},
      {"QuenToriva", "quentoriva", "quentoriva"},
      {"QuenToriva", "Physik", "Physik"},
      {"Kurs", " \u00a0 ", "Kurs"},
      {"quentoriva", "\u3000", "QuenToriva"},
      {"Kurs A", "Kurs \n B", "Kurs B"},
      {"Kurs", "Kurs", "Kurs"},
      {"Kurs", "QuenToriva!", "QuenToriva!"},
  };
  for (const auto& c : cases) {
    app.tabs->tabs.change([&](TabList& tabs) { tabs[0].title = c.stored; });
    const std::size_t before = publications();
    on_main_title_changed(app, c.title);
    EXPECT_EQ(app.tabs->tabs.snapshot_or({})[0].title, c.expected) << c.stored << " <- " << c.title;
    const bool changed = c.expected != c.stored;
    EXPECT_EQ(publications(), before + (changed ? 1 : 0)) << c.stored << " <- " << c.title;
    if (changed) {
      EXPECT_EQ(saved()->tabs[0].title, c.expected);
    }
  }
  update_tab_title(app, "document", "Anders");
  update_tab_title(app, child_id(9), "Anders");
  EXPECT_EQ(app.tabs->tabs.snapshot_or({})[0].title, "QuenToriva!");
}

TEST_F(TabHandlers, LoadTimeLines) {
  add_children(1);
  TabLoadTiming timing;
  const std::regex timed("QuenToriva Tabs: " + A + " (initial geladen|Navigation abgeschlossen) in [0-9]+ ms\\.");

  on_tab_page_load(app, A, timing, PageLoadEvent::started, service("/kurs/1/"));
  on_tab_page_load(app, A, timing, PageLoadEvent::finished, service("/kurs/1/"));
  // The stamp was taken by the first finished load.
  on_tab_page_load(app, A, timing, PageLoadEvent::finished, service("/kurs/1/a/"));
  on_tab_page_load(app, A, timing, PageLoadEvent::started, service("/kurs/1/b/"));
  on_tab_page_load(app, A, timing, PageLoadEvent::finished, service("/kurs/1/b/"));

  const auto out = lines_of(OutputStream::out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(std::regex_match(out[0], timed)) << out[0];
  EXPECT_NE(out[0].find("initial geladen in "), std::string::npos);
  EXPECT_EQ(out[1], "QuenToriva Tabs: " + A + " Navigation abgeschlossen.");
  EXPECT_TRUE(std::regex_match(out[2], timed)) << out[2];
  EXPECT_NE(out[2].find("Navigation abgeschlossen in "), std::string::npos);
  EXPECT_EQ(app.tabs->tabs.snapshot_or({})[1].url, service("/kurs/1/b/"));
}

TEST_F(TabHandlers, TheLaterNavigationStartsTheClock) {
  open_main_window();
  add_children(1);
  const auto page = parse_url(service("/kurs/1/"));
  ASSERT_TRUE(page.has_value());
  const auto elapsed_ms = [&](const std::string& line) {
    std::smatch match;
    EXPECT_TRUE(std::regex_search(line, match, std::regex(" in ([0-9]+) ms\\.$"))) << line;
    return match.empty() ? -1 : std::stoi(match[1]);
  };

  test::ManualClock clock;
  TabLoadTiming timing;
  timing.clock = clock.clock();
  const platform::NavigationRequest request{A, *page, page->href(), platform::FrameKind::top};

  // A second navigation replaces the first stamp.
  EXPECT_TRUE(tab_webview_on_navigation(app, timing, request));
  clock.advance(300ms);
  EXPECT_TRUE(tab_webview_on_navigation(app, timing, request));
  clock.advance(20ms);
  on_tab_page_load(app, A, timing, PageLoadEvent::finished, page->href());
  EXPECT_EQ(elapsed_ms(lines_of(OutputStream::out).back()), 20);

  // A started event keeps a stamp already there.
  EXPECT_TRUE(tab_webview_on_navigation(app, timing, request));
  clock.advance(300ms);
  on_tab_page_load(app, A, timing, PageLoadEvent::started, page->href());
  clock.advance(20ms);
  on_tab_page_load(app, A, timing, PageLoadEvent::finished, page->href());
  EXPECT_EQ(elapsed_ms(lines_of(OutputStream::out).back()), 320);
}

TEST_F(TabHandlers, ABridgeRouteOfAChildIsCancelledAndStampsNothing) {
  app.routes = tabs_state_only;
  open_main_window();
  add_children(1);
  ASSERT_TRUE(ensure_tab_webview(app, A));
  settle();
  const auto route = parse_url(service("/windows-app/native/tabs/state/?sourceTab=" + A));
  ASSERT_TRUE(route.has_value());
  TabLoadTiming timing;
  const std::size_t before = publications();
  EXPECT_FALSE(tab_webview_on_navigation(app, timing, {A, *route, route->href(), platform::FrameKind::top}));
  EXPECT_EQ(publications(), before + 1);  // the route ran
  EXPECT_FALSE(timing.navigation_started_at.snapshot_or(std::nullopt).has_value());
}

TEST_F(TabHandlers, ChildTitlesAndLoadsReachTheirEntry) {
  open_main_window();
  add_children(2);
  ASSERT_TRUE(activate_tab(app, A));
  settle();
  ASSERT_TRUE(headless::simulate_title_change(A, "Physik | QuenToriva").has_value());
  ASSERT_TRUE(headless::simulate_navigation(A, service("/kurs/1/lektion/")).has_value());
  headless::run_pending_tasks();
  const auto tabs = app.tabs->tabs.snapshot_or({});
  EXPECT_EQ(tabs[1].title, "Physik | QuenToriva");
  EXPECT_EQ(tabs[1].url, service("/kurs/1/lektion/"));
  EXPECT_EQ(tabs[2].title, "Kurs 2");
  EXPECT_EQ(saved()->tabs[1].url, service("/kurs/1/lektion/"));
  const auto out = lines_of(OutputStream::out);
  ASSERT_GE(out.size(), 2u);
  EXPECT_NE(out[out.size() - 2].find(A + " initial geladen in "), std::string::npos);
  EXPECT_NE(out.back().find(A + " Navigation abgeschlossen in "), std::string::npos);
}

TEST_F(TabHandlers, MainPageLoadRecordsFinishedLoadsOnly) {
  open_main_window(800, 600, true);  // its first load has run the restore step: nothing to load
  EXPECT_TRUE(app.tabs->restore_started.load());
  EXPECT_EQ(publications(), 1u);
  on_main_page_load(app, PageLoadEvent::started, service("/kurs/"));
  EXPECT_EQ(app.tabs->tabs.snapshot_or({})[0].url, service("/"));
  on_main_page_load(app, PageLoadEvent::finished, service("/kurs/"));
  EXPECT_EQ(app.tabs->tabs.snapshot_or({})[0].url, service("/kurs/"));
  EXPECT_EQ(publications(), 2u);
  on_main_page_load(app, PageLoadEvent::finished, service("/kurs/"));
  EXPECT_EQ(publications(), 2u);
}

TEST_F(TabHandlers, RelayoutPlacesEveryChildBelowTheStrip) {
  open_main_window(1280, 720);
  ASSERT_TRUE(headless::set_window_scale("main", 1.5).has_value());  // 1920 × 1080 physical
  add_children(2);
  ASSERT_TRUE(ensure_tab_webview(app, A));
  ASSERT_TRUE(activate_tab(app, B));
  settle();
  ASSERT_TRUE(headless::webview_state(A).has_value());
  ASSERT_FALSE(headless::webview_state(A)->visible);

  ASSERT_TRUE(headless::simulate_resize("main", 800, 20).has_value());
  relayout_child_tabs();
  for (const auto& label : {A, B}) {
    const auto bounds = headless::webview_state(label)->bounds;
    EXPECT_EQ(bounds.x, 0.0);
    EXPECT_EQ(bounds.y, 46.0);
    EXPECT_DOUBLE_EQ(bounds.width, 800.0);
    EXPECT_DOUBLE_EQ(bounds.height, 1.0);
  }
  ASSERT_TRUE(headless::simulate_resize("main", 1280, 720).has_value());
  relayout_child_tabs();
  for (const auto& label : {A, B}) {
    const auto bounds = headless::webview_state(label)->bounds;
    EXPECT_DOUBLE_EQ(bounds.width, 1280.0) << label;
    EXPECT_DOUBLE_EQ(bounds.height, 674.0) << label;
  }
  EXPECT_TRUE(headless::records_of("webview_set_size").size() >= 4u);
  for (const auto& record : headless::records_of("webview_set_size")) EXPECT_NE(record.label, "main");

  // A failed size request leaves the children where they are.
  headless::set_failure("window_inner_size", "weg");
  headless::clear_records();
  relayout_child_tabs();
  EXPECT_TRUE(headless::records_of("webview_set_size").empty());
  EXPECT_TRUE(lines_of(OutputStream::err).empty());
}

TEST_F(TabHandlers, RelayoutWithoutAMainWebViewDoesNothing) {
  relayout_child_tabs();
  EXPECT_TRUE(headless::records_of("webview_labels").empty());
  EXPECT_TRUE(headless::records_of("window_inner_size").empty());
}

// Save, then a fresh state from the same file: the main tab shows first, and only the tab that was
// active (here pending: the program ended before it had loaded) is loaded, after the first main
// page load.
TEST_F(TabHandlers, RestartRestoresTheListAndLoadsOnlyTheLastActiveChild) {
  open_main_window(800, 600, true);
  add_children(2);
  ASSERT_TRUE(activate_tab(app, A));
  settle();
  ASSERT_TRUE(headless::simulate_title_change(A, "Physik").has_value());
  headless::run_pending_tasks();
  headless::hold_child_webviews(true);
  ASSERT_TRUE(activate_tab(app, B));
  ASSERT_TRUE(headless::wait_for_held_child_webview(B, 5s));
  const TabList before = app.tabs->tabs.snapshot_or({});
  ASSERT_EQ(saved()->active_id, B);

  // The program ends before B is ready.
  headless::reset();
  ASSERT_TRUE(wait_for_loaders());
  lines.clear();

  ASSERT_TRUE(platform::init_app().has_value());
  headless::hold_child_webviews(true);  // B's loader waits until the state before it is checked
  app.tabs = new_windows_tabs_state();
  app.tabs->child_init_script.change([](auto& script) { script = "/* main */"; });
  open_settings_store(app.settings, dir.path);
  restore_tabs_session(app);
  EXPECT_EQ(app.tabs->tabs.snapshot_or({}), before);
  EXPECT_EQ(active_id(), B);
  EXPECT_EQ(lines_of(OutputStream::out),
            std::vector<std::string>{
                "QuenToriva Tabs: 3 gespeicherte Tabs eingelesen; Child-Tabs werden erst bei Aktivierung geladen."});

  platform::WindowSpec window;
  window.label = "main";
  platform::WebViewSpec webview;
  webview.label = "main";
  webview.url = service("/");
  webview.on_page_load = [this](std::string_view, PageLoadEvent event, std::string_view url) {
    on_main_page_load(app, event, url);
  };
  ASSERT_TRUE(platform::create_window(window, std::move(webview)).has_value());
  EXPECT_EQ(platform::webview_labels(), std::vector<std::string>{"main"});
  EXPECT_EQ(running_tab_loaders(), 0u);

  headless::run_pending_tasks();  // the first main page load
  ASSERT_TRUE(headless::wait_for_held_child_webview(B, 30s));
  EXPECT_EQ(lines_of(OutputStream::out).back(),
            "QuenToriva Tabs: Nur der zuletzt aktive Child-Tab " + B +
                " wird beim Start geladen; alle übrigen bleiben im Ruhemodus.");
  EXPECT_EQ(active_id(), "main");
  EXPECT_EQ(published().at("activeId"), "main");
  EXPECT_EQ(published().at("loadingIds"), Json::array({B}));
  EXPECT_EQ(saved()->active_id, B);

  ASSERT_TRUE(headless::release_child_webview(B).has_value());
  settle();
  EXPECT_EQ(active_id(), B);
  EXPECT_TRUE(headless::webview_state(B)->visible);
  EXPECT_FALSE(headless::webview_state(A).has_value());

  ASSERT_TRUE(headless::simulate_page_load("main", service("/")).has_value());
  headless::run_pending_tasks();
  EXPECT_EQ(running_tab_loaders(), 0u);
  EXPECT_EQ(headless::records_of("add_child_webview").size(), 1u);
  const auto out = lines_of(OutputStream::out);
  EXPECT_EQ(std::ranges::count_if(out, [](const std::string& l) { return l.find("Nur der zuletzt") != l.npos; }), 1);
}

TEST_F(TabHandlers, RestartWithTheMainTabActiveOnlyPublishes) {
  add_children(2);
  save_tabs_session(app);
  app.tabs = new_windows_tabs_state();
  restore_tabs_session(app);
  open_main_window(800, 600, true);
  EXPECT_EQ(publications(), 1u);
  EXPECT_EQ(running_tab_loaders(), 0u);
  EXPECT_EQ(platform::webview_labels(), std::vector<std::string>{"main"});
}

}  // namespace
}  // namespace qv
