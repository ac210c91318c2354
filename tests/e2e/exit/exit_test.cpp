// The real program (GTK backend) on a display of the test's own, X11 (Xvfb) or Wayland (a headless
// compositor), under a private D-Bus session: it starts and hands a second start over, and every
// way of ending it (SIGTERM, SIGINT, the tray's quit, the close dialog's quit, the display going
// away) ends it with code 0, the session marked clean, the window state saved and the single-instance
// socket and lock removed, also while requests to the service are in flight.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/program_options.hpp"
#include "service/standin/standin.hpp"
#include "support/dbus/fake_tray_host.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/virtual_x.hpp"
#include "support/wayland.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::test::BackgroundProcess;
using qv::test::page_shows;

namespace {

// How long an exit may take on a busy machine before it counts as hanging.
constexpr auto exit_bound = 30s;

enum class Screen { x11, wayland };

std::string name_of(Screen screen) { return screen == Screen::x11 ? "X11" : "Wayland"; }
void PrintTo(Screen screen, std::ostream* out) { *out << name_of(screen); }

struct Desktop {
  qv::test::TempDir dir;
  qv::test::StandIn standin{dir.path};
  qv::test::ProcessOptions options = qv::test::program_options(dir.path, standin);
  std::unique_ptr<qv::test::VirtualX> x;
  std::unique_ptr<qv::test::HeadlessCompositor> wayland;

  explicit Desktop(Screen screen) {
    standin.serve_at_root("quiet");
    if (screen == Screen::x11) {
      x = std::make_unique<qv::test::VirtualX>(dir.path / "x");
      x->use_in(options);
    } else {
      wayland = std::make_unique<qv::test::HeadlessCompositor>(dir.path);
      wayland->use_in(options);
    }
  }
  bool ready() const { return x ? x->ready() : wayland->ready(); }
  std::string log() const { return wayland ? wayland->log() : ""; }
  // The display goes away under the program, as at a log-out.
  void end_display() {
    if (x) x->stop();
    if (wayland) wayland->stop();
  }

  // The single-instance socket and lock file (<id>.sock, <id>.lock) in the program's runtime folder.
  std::vector<std::string> instance_files() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir.path / "runtime")) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".sock") || (name.ends_with(".lock") && !name.starts_with("wayland-"))) found.push_back(name);
    }
    return found;
  }

  // A file of the program's below the test's folder, if there is one.
  std::optional<fs::path> find(std::string_view name) const {
    for (const auto& entry : fs::recursive_directory_iterator(dir.path)) {
      if (entry.path().filename() == name) return entry.path();
    }
    return std::nullopt;
  }
};

std::string describe(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// ---- start

class Start : public testing::TestWithParam<Screen> {};

// The page shows and its bridge request is answered; a second start hands its arguments over and
// ends with 0 without setting itself up; SIGTERM then ends the first in order.
TEST_P(Start, ThePageShowsAndASecondStartHandsOver) {
  Desktop desktop(GetParam());
  ASSERT_TRUE(desktop.ready()) << desktop.log();
  desktop.standin.serve_at_root("window-state");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  const auto state = desktop.standin.wait_for_report("window-state", page_shows);
  ASSERT_TRUE(state) << program.err();
  EXPECT_EQ(state->at("detail"), R"({"maximized":false})");

  const auto second = qv::test::run_process({QV_E2E_PROGRAM, "--jump=mailbox"}, desktop.options);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_TRUE(desktop.standin.wait_for_requests("/postfach/", 1, page_shows)) << program.err();
  EXPECT_FALSE(program.poll_exit().has_value()) << "the first instance must keep running";

  ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
  const auto status = program.wait_exit(exit_bound);
  ASSERT_TRUE(status) << "no exit after SIGTERM\n" << program.err();
  EXPECT_EQ(describe(*status), "exit code 0") << program.err();
}

INSTANTIATE_TEST_SUITE_P(Screens, Start, testing::Values(Screen::x11, Screen::wayland),
                         [](const auto& info) { return name_of(info.param); });

// ---- exit

struct Way {
  std::string name;
  // Set up before the program starts.
  std::function<void(Desktop&)> prepare = [](Desktop&) {};
  // Ends the program; the clock runs from here.
  std::function<void(Desktop&, BackgroundProcess&, qv::test::FakeTrayHost&)> end;
  // When the exit is asked for by the program itself: the report that comes just before.
  std::string asked_at{};
};

const Way ways[] = {
    {.name = "Sigterm",
     .end = [](Desktop&, BackgroundProcess& program, qv::test::FakeTrayHost&) { ::kill(program.pid, SIGTERM); }},
    {.name = "Sigint",
     .end = [](Desktop&, BackgroundProcess& program, qv::test::FakeTrayHost&) { ::kill(program.pid, SIGINT); }},
    {.name = "TrayQuit",
     .end =
         [](Desktop&, BackgroundProcess&, qv::test::FakeTrayHost& host) {
           const auto menu = host.read_menu();
           ASSERT_TRUE(menu.has_value());
           const auto quit = std::ranges::find(*menu, std::string("QuenToriva beenden"),
                                               &qv::test::TrayMenuItemView::label);
           ASSERT_NE(quit, menu->end());
           ASSERT_TRUE(host.click(quit->id));
         }},
    // The page closes the window; the close dialog is answered on its worker thread.
    {.name = "CloseDialogQuit",
     .prepare =
         [](Desktop& desktop) {
           desktop.standin.serve_at_root("close-asking");
           desktop.options.extra_environment["QV_E2E_DIALOG_BUTTON"] = "QuenToriva vollständig beenden";
         },
     .end = [](Desktop&, BackgroundProcess&, qv::test::FakeTrayHost&) {},
     .asked_at = "closing"},
    {.name = "DisplayLost",
     .end = [](Desktop& desktop, BackgroundProcess&, qv::test::FakeTrayHost&) { desktop.end_display(); }},
};

void PrintTo(const Way& way, std::ostream* out) { *out << way.name; }

class Exit : public testing::TestWithParam<std::tuple<Screen, Way>> {};

TEST_P(Exit, EndsInOrderWithZeroTheSessionCleanAndTheWindowStateSaved) {
  const auto& [screen, way] = GetParam();
  qv::test::FakeTrayHost host;
  ASSERT_TRUE(host.start_watcher());
  Desktop desktop(screen);
  ASSERT_TRUE(desktop.ready()) << desktop.log();
  way.prepare(desktop);
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("scenario-start", page_shows)) << program.err();
  ASSERT_TRUE(host.wait_for_registrations(1, page_shows)) << program.err();
  const auto session = desktop.find("QuenToriva-session.json");
  ASSERT_TRUE(session) << "no session file while running";
  EXPECT_FALSE(desktop.find(".window-state.json")) << "the window state was saved before the exit";
  EXPECT_EQ(desktop.instance_files().size(), 2u) << "no single-instance socket and lock while running";

  auto asked = std::chrono::steady_clock::now();
  if (way.asked_at.empty()) {
    way.end(desktop, program, host);
  } else {
    ASSERT_TRUE(desktop.standin.wait_for_report(way.asked_at, page_shows)) << program.err();
    asked = std::chrono::steady_clock::now();
  }
  const auto status = program.wait_exit(exit_bound);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  ASSERT_TRUE(status) << "no exit\n" << program.err();
  std::printf("exit after %s on %s: %lld ms\n", way.name.c_str(), name_of(screen).c_str(),
              static_cast<long long>(took.count()));
  EXPECT_EQ(describe(*status), "exit code 0") << program.err();
  EXPECT_FALSE(fs::exists(*session)) << "the session was not marked clean";
  EXPECT_TRUE(desktop.find(".window-state.json")) << "the window state was not saved";
  EXPECT_FALSE(desktop.find("QuenToriva-crash.log")) << program.err();
  EXPECT_EQ(desktop.instance_files(), std::vector<std::string>{}) << "left behind by the exit";
}

INSTANTIATE_TEST_SUITE_P(Screens, Exit, testing::Combine(testing::Values(Screen::x11, Screen::wayland),
                                                        testing::ValuesIn(ways)),
                         [](const auto& info) {
                           return name_of(std::get<0>(info.param)) + std::get<1>(info.param).name;
                         });

// ---- exit with requests in flight

// After a push login the stand-in holds the next poll and a focus refresh: the exit aborts both
// instead of waiting for their 20 s time-out, reports neither as a failure, and still ends with 0
// and the session clean.
class ExitInFlight : public testing::TestWithParam<Way> {};

TEST_P(ExitInFlight, AbortsTheHeldRequestsAndEndsPromptly) {
  const Way& way = GetParam();
  qv::test::FakeTrayHost host;
  ASSERT_TRUE(host.start_watcher());
  Desktop desktop(Screen::x11);
  ASSERT_TRUE(desktop.ready());
  desktop.standin.serve_at_root("push-login");
  auto& rest = *desktop.standin.rest;
  rest.set_default("push/poll", qv::test::held(qv::test::json_answer(200, R"({"success":true})")));
  rest.set_default("push/state", qv::test::held(qv::test::json_answer(200, R"({"success":true})")));
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("scenario-start", page_shows)) << program.err();
  ASSERT_TRUE(rest.wait_for_calls("push/exchange", 1, 60s)) << program.out() << program.err();
  ASSERT_TRUE(host.wait_for_registrations(1, page_shows)) << program.err();
  // The polling loop's next cycle comes within its interval.
  ASSERT_TRUE(rest.wait_for_calls("push/poll", 1, 120s)) << program.err();
  // The tray's left click shows and focuses the window, which refreshes the tray's status.
  ASSERT_TRUE(host.activate());
  ASSERT_TRUE(rest.wait_for_calls("push/state", 1, 60s)) << program.err();
  const auto session = desktop.find("QuenToriva-session.json");
  ASSERT_TRUE(session) << "no session file while running";

  const auto asked = std::chrono::steady_clock::now();
  way.end(desktop, program, host);
  const auto status = program.wait_exit(exit_bound);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  ASSERT_TRUE(status) << "no exit\n" << program.err();
  std::printf("exit with requests in flight after %s: %lld ms\n", way.name.c_str(),
              static_cast<long long>(took.count()));
  EXPECT_EQ(describe(*status), "exit code 0") << program.err();
  EXPECT_LT(took, 5s) << "the exit waited for the held requests\n" << program.err();
  EXPECT_FALSE(fs::exists(*session)) << "the session was not marked clean";
  EXPECT_FALSE(desktop.find("QuenToriva-crash.log")) << program.err();
  for (const std::string failure : {"Windows-Polling-Fallback fehlgeschlagen", "Windows-Tray-Status konnte nicht"}) {
    EXPECT_EQ(program.err().find(failure), std::string::npos) << "an aborted request was reported\n" << program.err();
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, ExitInFlight, testing::Values(ways[0], ways[2]),
                         [](const auto& info) { return "X11" + info.param.name; });

}  // namespace
