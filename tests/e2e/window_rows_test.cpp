// The main window's state with the real program under a real window manager (openbox, which every
// row of this program runs under on the virtual X display) and under a headless Wayland compositor:
// maximising answered later than asked, a maximise the window manager does on its own, the geometry
// kept across starts, and the window brought back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_settings.hpp"
#include "e2e/program_options.hpp"
#include "service/standin/standin.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/wayland.hpp"
#include "support/x11/window_manager.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::test::BackgroundProcess;
using qv::test::Report;

namespace {

constexpr auto bound = 30s;

// Every row of the program runs under the window manager, as on a user's desktop.
struct ManagedDesktop : testing::Environment {
  qv::test::TempDir dir;
  std::unique_ptr<qv::test::WindowManager> manager;
  void SetUp() override {
    manager = std::make_unique<qv::test::WindowManager>(dir.path);
    ASSERT_TRUE(manager->ready()) << "openbox does not manage the display: " << manager->output();
  }
  void TearDown() override { manager.reset(); }
};
[[maybe_unused]] testing::Environment* const managed = testing::AddGlobalTestEnvironment(new ManagedDesktop);

std::string field(const std::optional<Report>& report, const std::string& key) {
  if (!report) return "<no report>";
  const auto found = report->find(key);
  return found == report->end() ? "<missing>" : found->second;
}

using qv::test::eventually;

std::optional<Report> first_report(const qv::test::StandIn& standin, const std::function<bool(const Report&)>& accept,
                                   std::chrono::milliseconds timeout = bound) {
  return eventually(
      "a report of the page",
      [&]() -> std::optional<Report> {
        for (const auto& report : standin.reports()) {
          if (accept(report)) return report;
        }
        return std::nullopt;
      },
      timeout);
}

// What the window manager made of the program's window.
struct Managed {
  bool maximized = false, hidden = false;
  int x = 0, y = 0, width = 0, height = 0;
};

std::optional<Managed> managed_window(int pid) {
  const auto state = qv::test::run_process({QV_E2E_WINDOW, std::to_string(pid), "state"});
  if (state.exit_code != 0) return std::nullopt;
  Managed window;
  int maximized = 0, hidden = 0;
  if (std::sscanf(state.out.c_str(), "maximized=%d hidden=%d %d %d %d %d", &maximized, &hidden, &window.x, &window.y,
                  &window.width, &window.height) != 6) {
    return std::nullopt;
  }
  window.maximized = maximized != 0;
  window.hidden = hidden != 0;
  return window;
}

bool window_manager_does(int pid, const std::string& action) {
  return qv::test::run_process({QV_E2E_WINDOW, std::to_string(pid), action}).exit_code == 0;
}

enum class Screen { x11, wayland };
void PrintTo(Screen screen, std::ostream* out) { *out << (screen == Screen::x11 ? "X11" : "Wayland"); }

struct Desktop {
  qv::test::TempDir dir;
  qv::test::StandIn standin{dir.path};
  qv::test::ProcessOptions options = qv::test::program_options(dir.path, standin);
  // Wayland: the program shows its windows in a headless compositor of its own (1280 x 800).
  std::unique_ptr<qv::test::HeadlessCompositor> compositor;

  explicit Desktop(Screen screen = Screen::x11) {
    if (screen == Screen::x11) return;
    compositor = std::make_unique<qv::test::HeadlessCompositor>(dir.path);
    compositor->use_in(options);
  }
  bool ready() const { return !compositor || compositor->ready(); }
  std::string log() const { return compositor ? compositor->log() : ""; }

  fs::path window_state_file() const { return dir.path / "data" / qv::build::app_identifier / ".window-state.json"; }

  // The window the previous start left, as the program keeps it.
  void save_window(const std::string& json) const {
    fs::create_directories(window_state_file().parent_path());
    fs::permissions(window_state_file().parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    qv::test::write_file(window_state_file(), json);
  }

  nlohmann::json saved_main_window() const {
    const auto text = qv::test::read_file(window_state_file());
    if (!text) return nullptr;
    const auto all = nlohmann::json::parse(*text, nullptr, false);
    return all.is_object() && all.contains("main") ? all["main"] : nlohmann::json();
  }
};

std::optional<int> exit_in_order(BackgroundProcess& program) {
  ::kill(program.pid, SIGUSR2);
  const auto status = program.wait_exit(bound);
  if (!status) return std::nullopt;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

struct OnEachScreen : testing::TestWithParam<Screen> {};
INSTANTIATE_TEST_SUITE_P(WindowRows, OnEachScreen, testing::Values(Screen::x11, Screen::wayland));

// The window manager carries maximise requests out later than the route reads the state: the page
// is still told each new state, also when the window manager maximises or restores the window on its
// own (X11: a pager's request; a compositor offers no such request); closed maximised, the window
// keeps its normal size for the next start.
TEST_P(OnEachScreen, ThePageIsToldEveryMaximisedStateAndAMaximisedWindowKeepsItsNormalSize) {
  Desktop desktop(GetParam());
  ASSERT_TRUE(desktop.ready()) << desktop.log();
  desktop.standin.serve_at_root("maximize");
  desktop.save_window(R"({"main":{"width":1100,"height":700,"x":60,"y":40,"maximized":false}})");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  const auto start = desktop.standin.wait_for_report("scenario-start", qv::test::page_shows);
  ASSERT_TRUE(start) << program.err();
  EXPECT_EQ(field(start, "width"), "1100");
  EXPECT_EQ(field(start, "height"), "700");

  const auto toggled = first_report(
      desktop.standin, [](const Report& r) { return r.at("event") == "toggles-done" || r.at("event") == "toggle-stuck"; },
      3 * 60s);
  ASSERT_TRUE(toggled) << program.err();
  ASSERT_EQ(field(toggled, "event"), "toggles-done") << "the page was never told the state of toggle "
                                                     << field(toggled, "at") << "\n" << program.err();
  int told = std::stoi(field(toggled, "n"));
  const bool x11 = GetParam() == Screen::x11;
  if (x11) {
    EXPECT_TRUE(eventually("the window maximised", [&] { return managed_window(program.pid) && managed_window(program.pid)->maximized; }, bound));
  }

  // The window manager restores and maximises the window on its own.
  for (const bool maximized : x11 ? std::vector<bool>{false, true} : std::vector<bool>{}) {
    ASSERT_TRUE(window_manager_does(program.pid, maximized ? "maximize" : "unmaximize"));
    const std::string detail = maximized ? R"({"maximized":true})" : R"({"maximized":false})";
    const auto seen = first_report(desktop.standin, [&](const Report& r) {
      return r.at("event") == "window-state" && std::stoi(r.at("n")) > told && r.at("detail") == detail;
    });
    ASSERT_TRUE(seen) << "the page was not told " << detail << "\n" << program.err();
    told = std::stoi(field(seen, "n"));
  }

  EXPECT_EQ(exit_in_order(program), 0) << program.err();
  const auto saved = desktop.saved_main_window();
  EXPECT_EQ(saved.value("width", 0.0), 1100) << saved.dump();
  EXPECT_EQ(saved.value("height", 0.0), 700) << saved.dump();
  EXPECT_EQ(saved.value("maximized", false), true) << saved.dump();
}

// Without a usable saved rectangle (none, or one from a larger monitor that is gone) the window opens
// with the default geometry, not off the screen and not larger than it: the working area where the
// desktop tells one (openbox: the whole 1280 x 800 screen, at its corner), else the output less a
// margin for the panels it did not tell of (weston, whose panel the window's bottom would go under).
// A saved rectangle larger than the screen is fitted into the same area.
TEST_P(OnEachScreen, WithoutAUsableSavedRectangleTheWindowOpensWithTheDefaultGeometry) {
  const bool x11 = GetParam() == Screen::x11;
  const std::pair<const char*, std::string> starts[] = {
      {"nothing saved", ""},
      {"saved off the screen", R"({"main":{"width":2560,"height":1400,"x":1700,"y":50,"maximized":false}})"},
      {"saved larger than the screen", R"({"main":{"width":3000,"height":2000,"x":0,"y":0,"maximized":false}})"},
  };
  for (const auto& [name, saved] : starts) {
    SCOPED_TRACE(name);
    Desktop desktop(GetParam());
    ASSERT_TRUE(desktop.ready()) << desktop.log();
    desktop.standin.serve_at_root("quiet");
    if (!saved.empty()) desktop.save_window(saved);
    BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
    const auto start = desktop.standin.wait_for_report("scenario-start", qv::test::page_shows);
    ASSERT_TRUE(start) << program.err();
    EXPECT_EQ(field(start, "width"), x11 ? "1280" : "1184");
    EXPECT_EQ(field(start, "height"), x11 ? "800" : "704");
    if (x11) {
      const auto window = managed_window(program.pid);
      ASSERT_TRUE(window);
      EXPECT_EQ(window->x, 0);
      EXPECT_EQ(window->y, 0);
    }
    EXPECT_EQ(exit_in_order(program), 0) << program.err();
  }
}

// A window that opens maximised (its saved state) is told to the page without the page's asking,
// once the page has loaded.
TEST_P(OnEachScreen, ThePageOfAWindowThatOpensMaximisedIsToldSoWithoutAsking) {
  Desktop desktop(GetParam());
  ASSERT_TRUE(desktop.ready()) << desktop.log();
  desktop.standin.serve_at_root("listening");
  desktop.save_window(R"({"main":{"width":1100,"height":700,"x":60,"y":40,"maximized":true}})");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("scenario-start", qv::test::page_shows)) << program.err();
  const auto told = first_report(desktop.standin, [](const Report& r) {
    return r.at("event") == "window-state" && r.at("detail") == R"({"maximized":true})";
  });
  ASSERT_TRUE(told) << "the page was never told that its window is maximised\n" << program.err();
  EXPECT_EQ(exit_in_order(program), 0) << program.err();
}

// The app_id values the program gave its top-level surfaces, as its protocol log shows (WAYLAND_DEBUG).
std::vector<std::string> app_ids_set(const BackgroundProcess& program) {
  const std::string log = program.err();
  const std::string call = ".set_app_id(\"";
  std::vector<std::string> ids;
  for (auto at = log.find(call); at != std::string::npos; at = log.find(call, at + 1)) {
    const auto begin = at + call.size();
    ids.push_back(log.substr(begin, log.find('"', begin) - begin));
  }
  return ids;
}

// The window names the application as its desktop entries do, by the application identifier: the
// X11 WM_CLASS (instance and class) and the Wayland app_id, not the program file's name.
TEST_P(OnEachScreen, TheWindowNamesTheApplicationByItsIdentifier) {
  const bool x11 = GetParam() == Screen::x11;
  Desktop desktop(GetParam());
  ASSERT_TRUE(desktop.ready()) << desktop.log();
  desktop.standin.serve_at_root("quiet");
  if (!x11) desktop.options.extra_environment["WAYLAND_DEBUG"] = "1";
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("scenario-start", qv::test::page_shows)) << program.err().substr(0, 4000);
  const std::string id(qv::build::app_identifier);
  if (x11) {
    const auto named = qv::test::run_process({QV_E2E_WINDOW, std::to_string(program.pid), "class"});
    ASSERT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(named.out, id + " " + id + "\n");
    RecordProperty("WM_CLASS", named.out.substr(0, named.out.find('\n')));
  } else {
    const auto ids = app_ids_set(program);
    ASSERT_FALSE(ids.empty()) << "no app_id was set";
    for (const auto& set : ids) EXPECT_EQ(set, id);
    RecordProperty("app_id", ids.front());
  }
  EXPECT_EQ(exit_in_order(program), 0);
}

// Minimised by the window manager, the window comes back for a second start and for a deep link.
TEST(WindowRows, AMinimisedWindowComesBackForASecondStartAndADeepLink) {
  Desktop desktop;
  desktop.standin.serve_at_root("quiet");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("scenario-start", qv::test::page_shows)) << program.err();
  for (const std::vector<std::string>& start :
       {std::vector<std::string>{QV_E2E_PROGRAM}, {QV_E2E_PROGRAM, "--jump=mailbox"},
        {QV_E2E_PROGRAM, "quentoriva-windows://open?path=%2Fplain%3Fback%3D1"}}) {
    SCOPED_TRACE(start.back());
    ASSERT_TRUE(window_manager_does(program.pid, "minimize"));
    ASSERT_TRUE(eventually("the window hidden", [&] { return managed_window(program.pid) && managed_window(program.pid)->hidden; }, bound));
    const auto second = qv::test::run_process(start, desktop.options);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_TRUE(eventually("the window shown", [&] { return managed_window(program.pid) && !managed_window(program.pid)->hidden; }, bound))
        << program.err();
  }
  EXPECT_EQ(exit_in_order(program), 0) << program.err();
}

// How often the program has made a top-level surface for a window, as its protocol log shows
// (WAYLAND_DEBUG): a window hidden and shown again gets a new one.
std::size_t toplevels_made(const BackgroundProcess& program) {
  const std::string log = program.err();
  std::size_t count = 0;
  for (auto at = log.find(".get_toplevel("); at != std::string::npos; at = log.find(".get_toplevel(", at + 1)) ++count;
  return count;
}

// A compositor without activation (weston's) raises no window: minimised by the page, the window is
// mapped anew for a later start, a deep link with an activation token and a jump.
TEST(WindowRows, OnWaylandAMinimisedWindowComesBackForALaterStartADeepLinkAndAJump) {
  Desktop desktop(Screen::wayland);
  ASSERT_TRUE(desktop.ready()) << desktop.log();
  desktop.standin.serve_at_root("minimize");
  desktop.options.extra_environment["WAYLAND_DEBUG"] = "1";
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  struct Start {
    std::vector<std::string> arguments;
    std::string token;
    bool minimized;  // a page of its own has minimised the window before
  };
  const Start starts[] = {
      {{QV_E2E_PROGRAM}, "", true},
      {{QV_E2E_PROGRAM, "quentoriva-windows://open?path=%2F%3Fagain%3D1"}, "wl:token_1", false},
      {{QV_E2E_PROGRAM, "--jump=mailbox"}, "", true},
  };
  std::set<std::string> pages;
  for (const Start& start : starts) {
    SCOPED_TRACE(start.arguments.back());
    if (start.minimized) {
      const auto minimized = first_report(
          desktop.standin, [&](const Report& r) { return r.at("event") == "minimized" && !pages.contains(r.at("mark")); },
          qv::test::page_shows);
      ASSERT_TRUE(minimized) << program.err().substr(0, 4000);
      pages.insert(field(minimized, "mark"));
    }
    const std::size_t before = toplevels_made(program);
    auto options = desktop.options;
    options.extra_environment.erase("WAYLAND_DEBUG");
    options.extra_environment["XDG_ACTIVATION_TOKEN"] = start.token;
    const auto second = qv::test::run_process(start.arguments, options);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_TRUE(eventually("a new toplevel", [&] { return toplevels_made(program) > before; }, bound)) << "the window did not come back";
  }
  EXPECT_EQ(exit_in_order(program), 0);
}

}  // namespace
