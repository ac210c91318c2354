#include "tabs/tab_activation.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <ostream>
#include <limits>
#include <string>
#include <vector>

#include "platform/webviews.hpp"
#include "shell/app.hpp"
#include "shell/settings_store.hpp"
#include "tabs/tab_routes.hpp"
#include "tabs/tabs_publication.hpp"
#include "tabs/tabs_session.hpp"
#include "support/tabs_fixture.hpp"

namespace qv {
namespace {

using namespace test::tab_names;

constexpr std::string_view main_script = "/* main initialisation script */";

struct TabActivation : test::TabsFixture {
  void SetUp() override {
    TabsFixture::SetUp();
    app.tabs->child_init_script.change([](auto& script) { script = std::string(main_script); });
    add_children(3);
  }

  void close_route(const std::string& tab) {
    const auto url = parse_url(service("/windows-app/native/tabs/close/?tab=" + tab));
    ASSERT_TRUE(url.has_value());
    handle_tabs_close(app, RouteCall{*url});
  }

  bool visible(const std::string& label) {
    const auto state = headless::webview_state(label);
    return state && state->visible;
  }
  bool exists(const std::string& label) { return headless::webview_state(label).has_value(); }
  std::size_t adds() { return headless::records_of("add_child_webview").size(); }
};

// Counts the saves of the settings file in a folder: each one renames a new file over it. The kernel
// queues the event before the rename returns, so the count is exact when read afterwards.
class SettingsSaveCounter {
 public:
  explicit SettingsSaveCounter(const std::filesystem::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SettingsSaveCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  SettingsSaveCounter(const SettingsSaveCounter&) = delete;
  SettingsSaveCounter& operator=(const SettingsSaveCounter&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::size_t count() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string_view(event->name) == settings_file_name) ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count_;
  }

 private:
  int fd_;
  std::size_t count_ = 0;
};

TEST(ChildTabBounds, FollowTheWindowBelowTheStrip) {
  const struct {
    std::uint32_t w, h;
    double scale;
    double width, height;
  } cases[] = {
      {1000, 700, 1.25, 800, 514},
      {1920, 1080, 1.5, 1280, 674},
      {800, 600, 1.0, 800, 554},
      {800, 47, 1.0, 800, 1},  // 1 logical pixel below the strip
      {800, 46, 1.0, 800, 1},
      {800, 40, 1.0, 800, 1},
      {0, 0, 2.0, 1, 1},
  };
  for (const auto& c : cases) {
    const auto bounds = child_tab_bounds({c.w, c.h}, c.scale);
    ASSERT_TRUE(bounds.has_value()) << c.w << "x" << c.h;
    EXPECT_EQ(bounds->x, 0.0);
    EXPECT_EQ(bounds->y, 46.0);
    EXPECT_DOUBLE_EQ(bounds->width, c.width) << c.w << "x" << c.h << " @" << c.scale;
    EXPECT_DOUBLE_EQ(bounds->height, c.height) << c.w << "x" << c.h << " @" << c.scale;
  }
  for (double scale : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    const auto bounds = child_tab_bounds({1000, 700}, scale);
    ASSERT_FALSE(bounds.has_value()) << scale;
    EXPECT_EQ(bounds.error().message, "Der Skalierungsfaktor des Hauptfensters ist ungültig.");
  }
}

TEST(TabChildPrelude, TabIdFirstThenTheMainScriptUnchanged) {
  const std::string init = "window.__main = 1; /* __QV_TAB_ID__ </script> */";
  const auto script = tab_child_prelude_script(child_id(7), init);
  ASSERT_TRUE(script.has_value()) << script.error().message;
  EXPECT_TRUE(script->starts_with("\n"));
  EXPECT_TRUE(script->ends_with("})();\n\n" + init + "\n"));
  EXPECT_NE(script->find("value: \"" + child_id(7) + "\","), std::string::npos);
  EXPECT_EQ(script->find("__QV_"), script->find("__QV_TAB_ID__ </script>"));  // only inside the main script

  const auto empty = tab_child_prelude_script(child_id(7), "");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->ends_with("})();\n\n\n"));
}

TEST_F(TabActivation, SleepingTabLoadsInTheBackgroundAndBecomesActiveWhenReady) {
  open_main_window(800, 560);
  ASSERT_TRUE(headless::set_window_scale("main", 1.25).has_value());  // 1000 × 700 physical

  EXPECT_TRUE(activate_tab(app, A));
  EXPECT_EQ(active_id(), "main");
  EXPECT_EQ(pending_id(), A);
  EXPECT_EQ(published().at("activeId"), "main");
  EXPECT_EQ(published().at("loadingIds"), Json::array({A}));
  ASSERT_TRUE(saved().has_value());
  EXPECT_EQ(saved()->active_id, A);

  settle();
  const auto state = headless::webview_state(A);
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE(state->child);
  EXPECT_EQ(state->window, "main");
  EXPECT_TRUE(state->visible);
  EXPECT_TRUE(state->focused);
  EXPECT_EQ(state->bounds.x, 0.0);
  EXPECT_EQ(state->bounds.y, 46.0);
  EXPECT_DOUBLE_EQ(state->bounds.width, 800.0);
  EXPECT_DOUBLE_EQ(state->bounds.height, 514.0);
  EXPECT_EQ(state->url, service("/kurs/1/"));
  EXPECT_EQ(state->init_script, tab_child_prelude_script(A, main_script).value());

  EXPECT_EQ(active_id(), A);
  EXPECT_EQ(pending_id(), std::nullopt);
  EXPECT_TRUE(loading_ids().empty());
  EXPECT_EQ(published().at("activeId"), A);
  EXPECT_EQ(published().at("loadingIds"), Json::array());
  EXPECT_EQ(saved()->active_id, A);
  const auto out = lines_of(OutputStream::out);
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(out.back().starts_with("QuenToriva Tabs: " + A + " initial geladen in ")) << out.back();
}

// Each step of an activation that loads a tab publishes the state once: when it starts (pending and
// loading) and when the web view is ready (active, no longer loading). The session is saved once, at
// the start: it stores the pending tab as the active one, so the ready step leaves it unchanged.
struct StepCounts {
  std::size_t saves, publications, evaluations;
  bool operator==(const StepCounts&) const = default;
};
std::ostream& operator<<(std::ostream& out, const StepCounts& c) {
  return out << c.saves << " saves, " << c.publications << " publications, " << c.evaluations << " evaluations";
}

struct LoadingActivationCase {
  std::string name;
  void (*act)(TabActivation&);
  StepCounts started, ready;
};

void PrintTo(const LoadingActivationCase& c, std::ostream* out) { *out << c.name; }

struct LoadingActivationSteps : TabActivation, ::testing::WithParamInterface<LoadingActivationCase> {};

TEST_P(LoadingActivationSteps, EachStepSavesAndPublishesOnce) {
  const LoadingActivationCase& c = GetParam();
  open_main_window();
  SettingsSaveCounter saves(dir.path);
  ASSERT_TRUE(saves.ok());
  const auto counts = [&] { return StepCounts{saves.count(), publications(), headless::evaluations("main").size()}; };

  c.act(*this);
  EXPECT_EQ(counts(), c.started);
  EXPECT_EQ(published().at("loadingIds"), Json::array({A}));
  EXPECT_EQ(saved()->active_id, A);

  settle();
  EXPECT_EQ(counts(), c.ready);
  EXPECT_TRUE(visible(A));
  EXPECT_EQ(published().at("activeId"), A);
  EXPECT_EQ(published().at("loadingIds"), Json::array());
  EXPECT_EQ(saved()->active_id, A);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LoadingActivationSteps,
    ::testing::Values(
        LoadingActivationCase{"Activate", [](TabActivation& t) { EXPECT_TRUE(activate_tab(t.app, A)); }, {1, 1, 1},
                              {1, 2, 2}},
        LoadingActivationCase{"CloseTheActiveTabAfterASleepingOne",
                              [](TabActivation& t) {
                                t.app.tabs->active_id.change([](std::string& active) { active = B; });
                                t.close_route(B);
                              },
                              {1, 1, 1},
                              {1, 2, 2}},
        LoadingActivationCase{"RestoreTheLastActiveTab",
                              [](TabActivation& t) {
                                t.app.tabs->active_id.change([](std::string& active) { active = A; });
                                restore_last_active_child_tab(t.app);
                              },
                              {1, 1, 1},
                              {1, 2, 2}}),
    [](const auto& info) { return info.param.name; });

TEST_F(TabActivation, FailedShowOrCloseOfAChildIsReported) {
  const struct {
    const char* operation;
    void (*act)(TabActivation&);
    std::string line;
  } cases[] = {
      {"webview_show", [](TabActivation& t) { EXPECT_TRUE(activate_tab(t.app, A)); },
       "QuenToriva Tabs: Tab " + A + " konnte nicht angezeigt werden: verdeckt"},
      {"webview_close", [](TabActivation& t) { t.close_route(A); },
       "QuenToriva Tabs: Tab " + A + " konnte nicht geschlossen werden: verdeckt"},
  };
  open_main_window();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    ASSERT_TRUE(ensure_tab_webview(app, A));
    settle();
    ASSERT_TRUE(exists(A));
    lines.clear();
    headless::set_failure(c.operation, "verdeckt");
    c.act(*this);
    headless::clear_failure(c.operation);
    EXPECT_EQ(lines_of(OutputStream::err), std::vector<std::string>{c.line});
  }
  // The close went on without the web view: the tab is gone from the list and from the page.
  EXPECT_EQ(tab_ids(), (std::vector<std::string>{"main", B, child_id(3)}));
  EXPECT_EQ(published().at("tabs").size(), 3u);
}

TEST_F(TabActivation, ActivatingASleepingTabTwiceStartsOneLoader) {
  open_main_window();
  headless::hold_child_webviews(true);
  EXPECT_TRUE(activate_tab(app, A));
  ASSERT_TRUE(headless::wait_for_held_child_webview(A, 5s));
  EXPECT_TRUE(activate_tab(app, A));  // already loading
  EXPECT_TRUE(ensure_tab_webview(app, A));
  EXPECT_EQ(running_tab_loaders(), 1u);

  ASSERT_TRUE(headless::release_child_webview(A).has_value());
  settle();
  EXPECT_EQ(adds(), 1u);
  EXPECT_TRUE(visible(A));
  EXPECT_EQ(active_id(), A);
}

TEST_F(TabActivation, SecondActivationBeforeTheFirstIsReadyWins) {
  open_main_window();
  headless::hold_child_webviews(true);
  EXPECT_TRUE(activate_tab(app, A));
  ASSERT_TRUE(headless::wait_for_held_child_webview(A, 5s));
  EXPECT_TRUE(activate_tab(app, B));
  ASSERT_TRUE(headless::wait_for_held_child_webview(B, 5s));
  EXPECT_EQ(saved()->active_id, B);
  EXPECT_EQ(published().at("activeId"), "main");

  ASSERT_TRUE(headless::release_child_webview(A).has_value());
  headless::run_pending_tasks();
  ASSERT_TRUE(exists(A));
  EXPECT_FALSE(visible(A));
  EXPECT_EQ(active_id(), "main");
  EXPECT_EQ(loading_ids(), std::set<std::string>{B});
  EXPECT_EQ(saved()->active_id, B);

  ASSERT_TRUE(headless::release_child_webview(B).has_value());
  settle();
  EXPECT_TRUE(visible(B));
  EXPECT_FALSE(visible(A));
  EXPECT_EQ(active_id(), B);
  EXPECT_EQ(published().at("activeId"), B);
  EXPECT_EQ(saved()->active_id, B);
}

TEST_F(TabActivation, ActivatingMainWhileAChildLoadsLeavesTheChildHidden) {
  open_main_window();
  headless::hold_child_webviews(true);
  EXPECT_TRUE(activate_tab(app, A));
  ASSERT_TRUE(headless::wait_for_held_child_webview(A, 5s));
  EXPECT_TRUE(activate_tab(app, "main"));
  EXPECT_EQ(pending_id(), std::nullopt);
  EXPECT_EQ(saved()->active_id, "main");

  ASSERT_TRUE(headless::release_child_webview(A).has_value());
  settle();
  ASSERT_TRUE(exists(A));
  EXPECT_FALSE(visible(A));
  EXPECT_EQ(active_id(), "main");
  EXPECT_EQ(published().at("loadingIds"), Json::array());
}

TEST_F(TabActivation, ClosingATabWhileItLoadsClosesItsNewWebView) {
  open_main_window();
  headless::hold_child_webviews(true);
  EXPECT_TRUE(activate_tab(app, A));
  ASSERT_TRUE(headless::wait_for_held_child_webview(A, 5s));
  close_route(A);
  EXPECT_EQ(pending_id(), std::nullopt);
  EXPECT_TRUE(loading_ids().empty());
  EXPECT_EQ(active_id(), "main");

  ASSERT_TRUE(headless::release_child_webview(A).has_value());
  const std::size_t before = publications();
  settle();
  EXPECT_FALSE(exists(A));
  EXPECT_EQ(headless::records_of("webview_close").size(), 1u);
  EXPECT_EQ(publications(), before + 1);
  EXPECT_EQ(published().at("activeId"), "main");
  EXPECT_EQ(published().at("tabs").size(), 3u);
  EXPECT_EQ(saved()->active_id, "main");
}

TEST_F(TabActivation, AFailedCloseOfTheNewWebViewOfATabClosedMeanwhileSaysNothing) {
  open_main_window();
  headless::hold_child_webviews(true);
  EXPECT_TRUE(activate_tab(app, A));
  ASSERT_TRUE(headless::wait_for_held_child_webview(A, 5s));
  close_route(A);
  lines.clear();
  headless::set_failure("webview_close", "verdeckt");
  ASSERT_TRUE(headless::release_child_webview(A).has_value());
  const std::size_t before = publications();
  settle();
  headless::clear_failure("webview_close");
  EXPECT_EQ(headless::records_of("webview_close").size(), 1u);
  EXPECT_EQ(lines_of(OutputStream::err), std::vector<std::string>{});
  EXPECT_EQ(publications(), before + 1);
}

TEST_F(TabActivation, FailedAddReportsAndTheNextActivationTriesAgain) {
  open_main_window();
  headless::set_failure("add_child_webview", "kein Platz");
  EXPECT_TRUE(activate_tab(app, A));
  settle();
  EXPECT_FALSE(exists(A));
  EXPECT_EQ(lines_of(OutputStream::err),
            std::vector<std::string>{"QuenToriva Tabs: Tab " + A + " konnte nicht geladen werden: kein Platz"});
  EXPECT_EQ(pending_id(), std::nullopt);
  EXPECT_TRUE(loading_ids().empty());
  EXPECT_EQ(published().at("loadingIds"), Json::array());
  EXPECT_EQ(saved()->active_id, "main");

  headless::clear_failure("add_child_webview");
  EXPECT_TRUE(activate_tab(app, A));
  settle();
  EXPECT_TRUE(visible(A));
  EXPECT_EQ(active_id(), A);
}

TEST_F(TabActivation, ActivatingTheActiveChildAgainShowsItWithoutCreatingAnother) {
  open_main_window();
  EXPECT_TRUE(ensure_tab_webview(app, B));  // made hidden: nothing pending
  settle();
  EXPECT_TRUE(activate_tab(app, A));
  settle();
  ASSERT_TRUE(visible(A));
  ASSERT_TRUE(exists(B));
  ASSERT_TRUE(platform::webview_show(B).has_value());  // something else showed it
  const std::size_t published_before = publications();

  EXPECT_TRUE(activate_tab(app, A));
  EXPECT_EQ(adds(), 2u);
  EXPECT_TRUE(visible(A));
  EXPECT_TRUE(headless::webview_state(A)->focused);
  EXPECT_FALSE(visible(B));
  EXPECT_EQ(publications(), published_before + 1);
  EXPECT_EQ(saved()->active_id, A);
}

TEST_F(TabActivation, MainTabHidesEveryChildAndKeepsTheMainWebView) {
  open_main_window();
  EXPECT_TRUE(activate_tab(app, A));
  settle();
  EXPECT_TRUE(activate_tab(app, "main"));
  EXPECT_FALSE(visible(A));
  EXPECT_TRUE(visible("main"));
  EXPECT_TRUE(headless::webview_state("main")->focused);
  EXPECT_EQ(active_id(), "main");
  EXPECT_EQ(published().at("activeId"), "main");
}

TEST_F(TabActivation, RefusedLabelsChangeNothing) {
  open_main_window();
  for (const std::string& label :
       std::vector<std::string>{"Main", "document", "", "tab-", child_id(9), A.substr(0, 35) + "g"}) {
    EXPECT_FALSE(activate_tab(app, label)) << label;
    EXPECT_FALSE(ensure_tab_webview(app, label)) << label;
  }
  EXPECT_FALSE(ensure_tab_webview(app, "main"));
  EXPECT_EQ(publications(), 0u);
  EXPECT_EQ(pending_id(), std::nullopt);
  EXPECT_TRUE(loading_ids().empty());

  poison(app.tabs->tabs);
  EXPECT_FALSE(activate_tab(app, A));
  EXPECT_FALSE(activate_tab(app, "main"));
}

TEST_F(TabActivation, SleepingTabWithAnUnusableAddressCannotLoad) {
  open_main_window();
  app.tabs->tabs.change([](TabList& tabs) { tabs[1].url = "https://example.org/kurs/"; });
  SettingsSaveCounter saves(dir.path);
  ASSERT_TRUE(saves.ok());
  EXPECT_FALSE(activate_tab(app, A));
  // Saved with the activation as the active tab, and published, before the load is refused.
  EXPECT_EQ(saves.count(), 1u);
  EXPECT_EQ(publications(), 1u);
  EXPECT_EQ(saved()->active_id, A);
  EXPECT_EQ(running_tab_loaders(), 0u);
  EXPECT_EQ(pending_id(), std::nullopt);
  EXPECT_TRUE(loading_ids().empty());
  EXPECT_EQ(tab_ids().size(), 4u);
}

TEST_F(TabActivation, LoaderWithoutAMainWindowForgetsTheLoadSilently) {
  EXPECT_TRUE(activate_tab(app, A));
  ASSERT_TRUE(wait_for_loaders());
  EXPECT_EQ(headless::run_pending_tasks(), 0u);
  EXPECT_EQ(pending_id(), std::nullopt);
  EXPECT_TRUE(loading_ids().empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(TabActivation, FailedSizeRequestForgetsTheLoadWithoutPublishing) {
  open_main_window();
  for (const char* operation : {"window_inner_size", "window_scale_factor"}) {
    headless::set_failure(operation, "unbekannt");
    EXPECT_TRUE(activate_tab(app, A)) << operation;
    const std::size_t before = publications();
    settle();
    EXPECT_EQ(publications(), before) << operation;
    EXPECT_EQ(pending_id(), std::nullopt) << operation;
    EXPECT_TRUE(loading_ids().empty()) << operation;
    EXPECT_FALSE(exists(A)) << operation;
    headless::clear_failure(operation);
  }
  EXPECT_TRUE(lines.empty());
}

// A loader thread that cannot be started is a failed load, not a crash. The address space of a
// fresh child process (no stacks of ended threads kept for reuse) is limited so that no thread stack
// fits.
TEST_F(TabActivation, LoaderThreadThatCannotStartIsAFailedLoad) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  open_main_window();
  const auto activate_without_room_for_a_thread = [this] {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const rlimit limit{used + (2u << 20), used + (2u << 20)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    const bool started = activate_tab(app, A);
    const auto errors = lines_of(OutputStream::err);
    const bool reported =
        errors.size() == 1 && errors[0].starts_with("QuenToriva Tabs: Tab " + A + " konnte nicht geladen werden: ");
    const bool forgotten = !pending_id().has_value() && loading_ids().empty() && running_tab_loaders() == 0;
    const bool published_again = published().at("loadingIds") == Json::array() && saved()->active_id == "main";
    std::_Exit(!started && reported && forgotten && published_again ? 0 : 1);
  };
  EXPECT_EXIT(activate_without_room_for_a_thread(), testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(TabActivation, ResizeWhileATabLoadsReachesTheNewChild) {
  open_main_window(800, 600);
  headless::hold_child_webviews(true);
  EXPECT_TRUE(activate_tab(app, A));
  ASSERT_TRUE(headless::wait_for_held_child_webview(A, 5s));
  ASSERT_TRUE(headless::simulate_resize("main", 1000, 700).has_value());
  ASSERT_TRUE(headless::release_child_webview(A).has_value());
  settle();
  const auto state = headless::webview_state(A);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->bounds.y, 46.0);
  EXPECT_DOUBLE_EQ(state->bounds.width, 1000.0);
  EXPECT_DOUBLE_EQ(state->bounds.height, 654.0);
}

}  // namespace
}  // namespace qv
