// The real program on the GTK backend under Xvfb with a private D-Bus session, against the local
// stand-in service reached through the test proxy, with a stand-in opener that records addresses.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/http.hpp"
#include "base/url.hpp"
#include "build_settings.hpp"
#include "e2e/program_options.hpp"
#include "service/standin/standin.hpp"
#include "support/dbus/fake_notifications.hpp"
#include "support/dbus/fake_tray_host.hpp"
#include "support/files.hpp"
#include "support/handover_client.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::test::BackgroundProcess;
using qv::test::ProcessOptions;
using qv::test::Report;
using qv::test::StandIn;
using qv::test::TempDir;

namespace {

using qv::test::page_shows;

// How long an event of the running program may take on a busy machine.
constexpr auto bound = 30s;

const std::string start_address = "https://" + std::string(qv::build::service_host) + "/";
const std::string foreign_address = "https://" + std::string(qv::test::foreign_host);

struct Desktop {
  TempDir dir;
  StandIn standin{dir.path};
  fs::path opened_file;
  ProcessOptions options;

  Desktop() {
    options = qv::test::program_options(dir.path, standin);
    fs::create_directories(dir.path / "opener");
    // A copy of the stand-in opener of its own, so the addresses it records are this test's.
    fs::copy_file(QV_E2E_OPENER, dir.path / "opener" / "opener");
    opened_file = dir.path / "opener" / "opened.txt";
    options.extra_environment["QV_E2E_OPENER"] = (dir.path / "opener" / "opener").string();
  }

  std::vector<std::string> opened() const {
    if (!fs::exists(opened_file)) return {};
    std::vector<std::string> lines;
    const std::string text = qv::test::read_file(opened_file).value_or("");
    for (std::size_t at = 0; at < text.size();) {
      const auto end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }
};

std::string field(const std::optional<Report>& report, const std::string& key) {
  if (!report) return "<no report>";
  const auto found = report->find(key);
  return found == report->end() ? "<missing>" : found->second;
}

// Ends the program in order (SIGUSR2, the end-to-end build's exit request) and gives its status.
std::optional<int> exit_in_order(BackgroundProcess& program) {
  ::kill(program.pid, SIGUSR2);
  const auto status = program.wait_exit();
  if (!status) return std::nullopt;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

TEST(EndToEnd, ThePageLoadsAndEveryNavigationIsKeptInTheShell) {
  Desktop desktop;
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);

  const auto start = desktop.standin.wait_for_report("start", page_shows);
  ASSERT_TRUE(start) << program.err();
  EXPECT_EQ(field(start, "host"), qv::build::service_host);

  // The foreign iframe loads inside the page; it is neither cancelled nor handed to the opener.
  const auto embed = desktop.standin.wait_for_report("embed-loaded", bound);
  EXPECT_EQ(field(embed, "host"), qv::test::foreign_host);
  EXPECT_EQ(field(embed, "top"), "true");

  // The page navigated itself to foreign addresses (one unreachable), asked for a new window, sent
  // a bridge request and navigated itself to a route without the run's secret; its iframe navigated
  // itself to a route: the document stays, the iframe stays, no route reached the network.
  const auto settled = desktop.standin.wait_for_report("settled", bound);
  ASSERT_TRUE(settled) << program.err();
  EXPECT_EQ(field(settled, "mark"), field(start, "mark")) << "the start page was replaced";
  EXPECT_EQ(field(settled, "href"), start_address);
  EXPECT_EQ(field(settled, "frame"), start_address + "frame/route");
  EXPECT_TRUE(desktop.standin.wait_for_report("route-frame-loaded", 0ms));
  EXPECT_FALSE(desktop.standin.wait_for_report("foreign-page-shown", 0ms));
  for (const auto& request : desktop.standin.https->received()) {
    EXPECT_FALSE(request.path.starts_with("/windows-app/native/")) << "a route reached the network: " << request.path;
  }

  // The top frame's foreign address and the one that cannot be reached went to the opener, once
  // each; the iframe's route, the embedded page and the new window asked for without the user's
  // gesture did not.
  const std::string foreign = "https://" + std::string(qv::test::foreign_host);
  std::vector<std::string> expected{foreign + "/page", "https://unreachable.test/offline"};
  std::vector<std::string> opened;
  qv::test::eventually("the opener's records", [&] {
    opened = desktop.opened();
    std::ranges::sort(opened);
    return opened.size() >= expected.size();
  });
  EXPECT_EQ(opened, expected) << program.err();

  // The window shows the page: a screenshot of the screen is far from blank.
  const auto shot = qv::test::run_process({QV_E2E_SCREENSHOT, (desktop.dir.path / "screen.png").string(), "16"});
  EXPECT_EQ(shot.exit_code, 0) << shot.out << shot.err;

  EXPECT_EQ(exit_in_order(program), 0) << program.err();
}

TEST(EndToEnd, ASecondStartHandsOverAndAnOrderlyExitEndsWithZero) {
  Desktop desktop;
  BackgroundProcess first({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("start", page_shows)) << first.err();

  const auto second = qv::test::run_process({QV_E2E_PROGRAM, "--jump=mailbox"}, desktop.options);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "");  // it never set itself up
  EXPECT_FALSE(first.poll_exit().has_value()) << "the first instance must keep running";

  const auto status = exit_in_order(first);
  ASSERT_TRUE(status.has_value()) << "no orderly exit";
  EXPECT_EQ(*status, 0) << first.err();
}

// The initialisation script runs in the real engine at document start, before the page's scripts.
// The program runs under a German locale here (the toolkit takes it from the environment): the
// record's numbers keep their decimal point.
TEST(EndToEnd, ThePageGetsTheApplicationRecord) {
  Desktop desktop;
  desktop.options.extra_environment["LANG"] = "de_DE.UTF-8";
  desktop.options.extra_environment["LC_ALL"] = "de_DE.UTF-8";
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  const auto start = desktop.standin.wait_for_report("start", page_shows);
  ASSERT_TRUE(start) << program.err();
  EXPECT_EQ(field(start, "app"), "object");
  EXPECT_EQ(field(start, "identifier"), qv::build::app_identifier);
  const std::string memory = field(start, "memory");
  EXPECT_TRUE(std::regex_match(memory, std::regex("[0-9]+(\\.[0-9])? GB"))) << memory;
  // The device as this machine tells it: every Debian system has an os-release.
  const auto device = nlohmann::json::parse(field(start, "device"), nullptr, false);
  ASSERT_TRUE(device.is_object()) << field(start, "device");
  EXPECT_EQ(device.size(), 8u) << device.dump();
  EXPECT_EQ(device.value("runtime", ""), "gtk");
  EXPECT_EQ(device.value("memory", ""), memory);
  EXPECT_NE(device.value("osVersion", "Windows"), "Windows") << device.dump();
  RecordProperty("device", device.dump());
  EXPECT_EQ(exit_in_order(program), 0);
}

// The first report that `accept` takes, waiting up to `timeout`.
std::optional<Report> wait_for(const qv::test::StandIn& standin, const std::function<bool(const Report&)>& accept,
                               std::chrono::milliseconds timeout) {
  return qv::test::eventually(
      "a report of the page",
      [&]() -> std::optional<Report> {
        for (const auto& report : standin.reports()) {
          if (accept(report)) return report;
        }
        return std::nullopt;
      },
      timeout, 50ms);
}

std::function<bool(const Report&)> event_is(std::string event, std::map<std::string, std::string> fields = {}) {
  return [event = std::move(event), fields = std::move(fields)](const Report& report) {
    if (field(report, "event") != event) return false;
    for (const auto& [key, value] : fields) {
      if (field(report, key) != value) return false;
    }
    return true;
  };
}

// Every file under `folder`, relative to it, sorted (folders as "name/").
std::vector<std::string> tree_of(const fs::path& folder) {
  std::vector<std::string> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    entries.push_back(fs::relative(it->path(), folder).string() + (it->is_directory() ? "/" : ""));
  }
  std::ranges::sort(entries);
  return entries;
}

// What the first start leaves, in the places the README names: the two entries, the settings, the
// window state and the engine's data under the data folder, the session file and the logs under the
// state folder, and the engine's caches under the cache folder, not under the data folder.
TEST(EndToEnd, TheFirstStartWritesOnlyWhereTheReadmeSaysAndTheEnginesCachesInTheCacheFolder) {
  Desktop desktop;
  desktop.standin.serve_at_root("quiet");
  desktop.options.extra_environment["XDG_STATE_HOME"] = (desktop.dir.path / "state").string();
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("scenario-start", page_shows)) << program.err();
  ASSERT_EQ(exit_in_order(program), 0) << program.err();

  const std::string id(qv::build::app_identifier);
  const fs::path& root = desktop.dir.path;
  struct Place {
    fs::path path;
    bool folder;
  };
  const Place written[] = {
      {root / "config/autostart" / (id + ".desktop"), false},
      {root / "data/applications" / (id + ".desktop"), false},
      {root / "data" / id / "quentoriva-settings.json", false},
      {root / "data" / id / ".window-state.json", false},
      {root / "data" / id / "webkit", true},
      {root / "state" / id / "logs", true},
      {root / "cache" / id / "webkit", true},
  };
  for (const Place& place : written) {
    EXPECT_EQ(place.folder ? fs::is_directory(place.path) : fs::is_regular_file(place.path), true) << place.path;
  }
  EXPECT_FALSE(tree_of(root / "cache" / id / "webkit").empty()) << "the engine kept no cache";
  EXPECT_FALSE(fs::exists(root / "data" / id / "webkit" / "cache")) << "the engine's cache is under the data folder";
  // Nothing of the program's own beside these: in the configuration folder only the autostart
  // entry, in the data folder only the application entry and the application's folder.
  EXPECT_EQ(tree_of(root / "config"), (std::vector<std::string>{"autostart/", "autostart/" + id + ".desktop"}));
  std::vector<std::string> data_top;
  for (const auto& entry : fs::directory_iterator(root / "data")) data_top.push_back(entry.path().filename().string());
  std::ranges::sort(data_top);
  EXPECT_EQ(data_top, (std::vector<std::string>{"applications", id}));
  // Beside the entry, the desktop's own index of the folder, which the program has brought up to date.
  EXPECT_EQ(tree_of(root / "data/applications"), (std::vector<std::string>{id + ".desktop", "mimeinfo.cache"}));
  std::vector<std::string> state_top;
  for (const auto& entry : fs::directory_iterator(root / "state")) state_top.push_back(entry.path().filename().string());
  EXPECT_EQ(state_top, std::vector<std::string>{id});
  EXPECT_FALSE(fs::exists(root / ".local/state")) << "state written outside $XDG_STATE_HOME";
  for (const auto& entry : tree_of(root / "cache" / id)) EXPECT_TRUE(entry.starts_with("webkit/")) << entry;
}

// A bridge request from the page is cancelled as a navigation (the page stays) and answered by an
// evaluated script; the loaded page is told the state once without asking, so the answer is the
// second state it is told.
TEST(EndToEnd, TheWindowStateRequestIsAnsweredByEvaluatedJavaScript) {
  Desktop desktop;
  desktop.standin.serve_at_root("window-state");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  const auto start = desktop.standin.wait_for_report("scenario-start", page_shows);
  ASSERT_TRUE(start) << program.err();
  const auto state = wait_for(desktop.standin, event_is("window-state", {{"n", "2"}}), bound);
  ASSERT_TRUE(state) << program.err();
  EXPECT_EQ(field(state, "detail"), R"({"maximized":false})");
  EXPECT_EQ(field(state, "kept"), "false");
  EXPECT_EQ(field(state, "mark"), field(start, "mark")) << "the page was replaced";
  EXPECT_EQ(exit_in_order(program), 0) << program.err();
}

// A second start with a deep link hands it to the running program, whose main web view opens it.
TEST(EndToEnd, ADeepLinkReachesTheRunningProgramAndNavigatesTheMainWebView) {
  Desktop desktop;
  desktop.standin.serve_at_root("quiet");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("scenario-start", page_shows)) << program.err();

  const auto second = qv::test::run_process({QV_E2E_PROGRAM, "quentoriva-windows://open?path=%2Fplain%3Fdeep%3D1"},
                                            desktop.options);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  const auto shown = wait_for(desktop.standin, event_is("plain-loaded", {{"search", "?deep=1"}}), bound);
  std::string seen;
  for (const auto& path : desktop.standin.requested()) seen += path + " ";
  ASSERT_TRUE(shown) << program.out() << program.err() << second.out << second.err << seen;
  EXPECT_EQ(field(shown, "tab"), "main");
  EXPECT_EQ(exit_in_order(program), 0) << program.err();
}

// With the stored close behaviour "background" and a tray host the close request hides the window; a
// second start shows it again and the program keeps running.
TEST(EndToEnd, CloseInTheBackgroundHidesAndASecondStartShowsAgain) {
  qv::test::FakeTrayHost host;
  ASSERT_TRUE(host.start_watcher());
  Desktop desktop;
  desktop.standin.serve_at_root("close");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("scenario-start", page_shows)) << program.err();
  ASSERT_TRUE(desktop.standin.wait_for_report("visibility-hidden", bound)) << program.err();
  EXPECT_FALSE(program.poll_exit().has_value()) << "closing in the background ended the program";

  const auto second = qv::test::run_process({QV_E2E_PROGRAM}, desktop.options);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(desktop.standin.wait_for_report("visibility-visible", bound)) << program.err();
  EXPECT_EQ(exit_in_order(program), 0) << program.err();
}

// A report document opens in a window of its own (without the page script), the page stays.
TEST(EndToEnd, AReportDocumentOpensInTheDocumentWindow) {
  Desktop desktop;
  desktop.standin.serve_at_root("document");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("scenario-start", page_shows)) << program.err();
  const auto document = desktop.standin.wait_for_report("document-loaded", bound);
  ASSERT_TRUE(document) << program.err();
  EXPECT_EQ(field(document, "top"), "true");
  EXPECT_EQ(field(document, "app"), "undefined");
  EXPECT_EQ(desktop.standin.count_reports("scenario-start", "event", "scenario-start"), 1u) << "the page was replaced";
  EXPECT_EQ(exit_in_order(program), 0) << program.err();
}

// Two tabs opened by the page, the second activated: its child web view shows its page below the
// title-bar strip, follows the window's size, and after a restart the list is back with only the
// active child loaded.
TEST(EndToEnd, TabsShowBelowTheStripFollowTheWindowAndSurviveARestart) {
  constexpr int strip = 46;
  Desktop desktop;
  desktop.standin.serve_at_root("tabs");
  fs::create_directories(desktop.dir.path / "first");
  fs::create_directories(desktop.dir.path / "second");
  {
    BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path / "first");
    const auto start = desktop.standin.wait_for_report("scenario-start", page_shows);
    ASSERT_TRUE(start) << program.err();
    const auto child = wait_for(desktop.standin, event_is("plain-loaded", {{"search", "?tab=2"}}), bound);
    ASSERT_TRUE(child) << program.err();
    EXPECT_NE(field(child, "tab"), "main");
    EXPECT_EQ(field(child, "width"), field(start, "width"));
    EXPECT_EQ(field(child, "height"), std::to_string(std::stoi(field(start, "height")) - strip));

    // Above the least size the window asks for, which the window manager keeps to.
    const auto resized = qv::test::run_process({QV_E2E_WINDOW, std::to_string(program.pid), "resize", "1100", "700"});
    EXPECT_EQ(resized.exit_code, 0) << resized.err;
    EXPECT_TRUE(wait_for(desktop.standin,
                         event_is("plain-resized", {{"search", "?tab=2"}, {"width", "1100"},
                                                    {"height", std::to_string(700 - strip)}}),
                         bound))
        << program.err();
    EXPECT_EQ(exit_in_order(program), 0) << program.err();
  }
  EXPECT_EQ(desktop.standin.count_reports("plain-loaded", "search", "?tab=1"), 0u);

  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path / "second");
  const auto restarted = wait_for(
      desktop.standin,
      [&](const Report& report) {
        return field(report, "event") == "scenario-start" &&
               desktop.standin.count_reports("scenario-start", "event", "scenario-start") >= 2 &&
               report != *desktop.standin.wait_for_report("scenario-start", 0ms);
      },
      page_shows);
  ASSERT_TRUE(restarted) << program.err();
  EXPECT_TRUE(wait_for(desktop.standin, event_is("tabs-state", {{"mark", field(restarted, "mark")}, {"count", "2"}}),
                       bound))
      << program.err();
  // Only the active child loads after the start.
  EXPECT_TRUE(wait_for(
      desktop.standin,
      [&](const Report&) { return desktop.standin.count_reports("plain-loaded", "search", "?tab=2") >= 2; }, bound))
      << program.err();
  EXPECT_EQ(desktop.standin.count_reports("plain-loaded", "search", "?tab=1"), 0u);
  EXPECT_EQ(exit_in_order(program), 0) << program.err();
}

// A file dragged onto the window reaches the page; dropped there, it never replaces the page (the
// GTK desktop's own test shows the drop arriving at the navigation decision as a file: address).
TEST(EndToEnd, ADroppedFileNeverReplacesThePage) {
  Desktop desktop;
  desktop.standin.serve_at_root("drop");
  const fs::path file = desktop.dir.path / "Notizen.html";
  qv::test::write_file(file, "<!doctype html><title>lokal</title><script>fetch('https://quentoriva.de/report?event=file-shown')</script>");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  const auto start = desktop.standin.wait_for_report("scenario-start", page_shows);
  ASSERT_TRUE(start) << program.err();

  const auto dropped = qv::test::run_process({QV_E2E_DROP, file.string(), "640", "400"});
  EXPECT_EQ(dropped.exit_code, 0) << dropped.err;
  ASSERT_TRUE(desktop.standin.wait_for_report("drag-entered", bound)) << "the drag never reached the page";
  const auto after = desktop.standin.wait_for_report("after-drop", bound);
  ASSERT_TRUE(after) << program.err();
  EXPECT_EQ(field(after, "mark"), field(start, "mark")) << "the page was replaced";
  EXPECT_EQ(field(after, "href"), start_address);
  EXPECT_FALSE(desktop.standin.wait_for_report("file-shown", 0ms));
  EXPECT_EQ(exit_in_order(program), 0) << program.err();
}

// Waits until the opener has recorded `address` (at most `timeout`) and gives every record so far.
std::vector<std::string> wait_for_opened(const Desktop& desktop, const std::string& address,
                                         std::chrono::milliseconds timeout) {
  std::vector<std::string> opened;
  qv::test::eventually(
      "the opener to record " + address,
      [&] {
        opened = desktop.opened();
        return std::ranges::count(opened, address) > 0;
      },
      timeout, 50ms);
  return opened;
}

// Foreign, sandboxed and same-origin frames navigate themselves to mailto:, tel: and http: addresses:
// nothing is opened. The page's later navigation to a foreign page, which the opener records, shows
// that every frame's navigation had been decided before.
TEST(EndToEnd, FramesThatNavigateThemselvesOpenNothing) {
  Desktop desktop;
  desktop.standin.serve_at_root("frames");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("scenario-start", page_shows)) << program.err();
  const auto left = desktop.standin.wait_for_report("frames-left", bound);
  ASSERT_TRUE(left) << program.err();
  EXPECT_EQ(field(left, "count"), "9");
  const std::string marker = foreign_address + "/page?marker=frames";
  EXPECT_EQ(wait_for_opened(desktop, marker, bound), std::vector<std::string>{marker}) << program.err();
  EXPECT_EQ(exit_in_order(program), 0) << program.err();
}

// Frames of every kind and the page's own script try to post bridge addresses on the bridge channel
// without the run's secret or with a guessed one: none of them sees the channel, nothing runs and
// nothing is opened. The page's later navigation to a foreign page, which the opener records, shows
// that every frame had tried.
TEST(EndToEnd, MessagesOnTheBridgeChannelWithoutTheSecretRunNothing) {
  Desktop desktop;
  desktop.standin.serve_at_root("channel-frames");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("scenario-start", page_shows)) << program.err();
  const auto posted = desktop.standin.wait_for_report("channel-posted", bound);
  ASSERT_TRUE(posted) << program.err();
  EXPECT_EQ(field(posted, "frames"), "6");
  EXPECT_EQ(field(posted, "reached"), "0") << "only the shell's own script world has the channel";
  EXPECT_EQ(field(posted, "page"), "false");
  const std::string marker = foreign_address + "/page?marker=channel";
  EXPECT_EQ(wait_for_opened(desktop, marker, bound), std::vector<std::string>{marker}) << program.err();
  EXPECT_EQ(exit_in_order(program), 0) << program.err();
}

// The user's click on a mail link in a foreign frame opens it: the engine reports the gesture.
TEST(EndToEnd, TheUsersClickInAFrameOpensItsMailAddress) {
  Desktop desktop;
  desktop.standin.serve_at_root("click");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("scenario-start", page_shows)) << program.err();
  const std::string mail = "mailto:x@example.org";
  // The window may not take input yet when the page has loaded: a few clicks.
  std::vector<std::string> opened;
  for (int attempt = 0; attempt < 5 && opened.empty(); ++attempt) {
    const auto clicked = qv::test::run_process({QV_E2E_CLICK, "640", "400"});
    EXPECT_EQ(clicked.exit_code, 0) << clicked.err;
    opened = wait_for_opened(desktop, mail, 3s);
  }
  ASSERT_FALSE(opened.empty()) << program.err();
  for (const auto& address : opened) EXPECT_EQ(address, mail);
  EXPECT_EQ(exit_in_order(program), 0) << program.err();
}

// A report with an https frame: the frame loads, nothing is opened. The report's own later navigation
// to a foreign page goes to the opener.
TEST(EndToEnd, AReportWithAnHttpsFrameLoadsTheFrameAndOpensNothing) {
  Desktop desktop;
  desktop.standin.serve_at_root("document-frame");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("scenario-start", page_shows)) << program.err();
  const auto embed = desktop.standin.wait_for_report("embed-loaded", bound);
  ASSERT_TRUE(embed) << program.err();
  EXPECT_EQ(field(embed, "host"), qv::test::foreign_host);
  const auto document = desktop.standin.wait_for_report("document-loaded", bound);
  ASSERT_TRUE(document) << program.err();
  EXPECT_EQ(field(document, "top"), "true");
  const std::string marker = foreign_address + "/page?marker=document";
  EXPECT_EQ(wait_for_opened(desktop, marker, bound), std::vector<std::string>{marker}) << program.err();
  EXPECT_FALSE(desktop.standin.wait_for_report("foreign-page-shown", 0ms));
  EXPECT_EQ(exit_in_order(program), 0) << program.err();
}

// 80 frames start loading while the page's own navigation to a foreign page waits for its answer: the
// foreign page still goes to the opener and the page stays.
TEST(EndToEnd, ManyFramesDoNotLetAForeignTopLevelPageThrough) {
  Desktop desktop;
  desktop.standin.serve_at_root("many-frames");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  const auto start = desktop.standin.wait_for_report("scenario-start", page_shows);
  ASSERT_TRUE(start) << program.err();
  const std::string held = foreign_address + "/page?hold=80";
  const auto shown_or_opened = [&] {
    return desktop.standin.wait_for_report("foreign-page-shown", 0ms) || std::ranges::count(desktop.opened(), held);
  };
  qv::test::eventually("the foreign page shown or opened", shown_or_opened, 45s, 50ms);
  EXPECT_TRUE(desktop.standin.wait_for_requests("/frame/empty", 80, 0ms)) << "the frames never loaded";
  EXPECT_FALSE(desktop.standin.wait_for_report("foreign-page-shown", 0ms)) << "the foreign page replaced the page";
  EXPECT_EQ(desktop.opened(), std::vector<std::string>{held}) << program.err();
  // The page is still there: it reports again after the decision.
  int beats = 0;
  for (const auto& report : desktop.standin.reports()) {
    if (field(report, "event") == "alive") beats = std::max(beats, std::stoi(field(report, "beat")));
  }
  EXPECT_TRUE(wait_for(desktop.standin,
                       [&](const Report& report) {
                         return field(report, "event") == "alive" && field(report, "mark") == field(start, "mark") &&
                                std::stoi(field(report, "beat")) > beats;
                       },
                       bound));
  EXPECT_EQ(exit_in_order(program), 0) << program.err();
}

// Frames and the page navigate to addresses with the bridge secret's key that are no route, one of
// them the service host spelt with a trailing dot, with the secret where the page could learn it:
// nothing reaches the opener but the page's later marker, and no output line names the key.
TEST(EndToEnd, NoOpenerRecordAndNoOutputLineCarriesTheSecretsKey) {
  Desktop desktop;
  desktop.standin.serve_at_root("secret");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  const auto tried = desktop.standin.wait_for_report("secret-tried", page_shows);
  ASSERT_TRUE(tried) << program.err();
  SCOPED_TRACE("the page learned the secret: " + field(tried, "learned"));
  const auto left = desktop.standin.wait_for_report("frames-left", bound);
  ASSERT_TRUE(left) << program.err();
  EXPECT_EQ(field(left, "count"), "12");
  const std::string marker = foreign_address + "/page?marker=secret";
  const auto opened = wait_for_opened(desktop, marker, bound);
  EXPECT_EQ(opened, std::vector<std::string>{marker});
  EXPECT_EQ(exit_in_order(program), 0) << program.err();
  for (const auto& line : desktop.opened()) EXPECT_EQ(line.find("qvBridge"), std::string::npos) << line;
  EXPECT_EQ(program.out().find("qvBridge"), std::string::npos) << program.out();
  EXPECT_EQ(program.err().find("qvBridge"), std::string::npos) << program.err();
}

// The shell's own navigation (a deep link) redirected by the server: to a service page it loads, to a
// foreign page it goes to the opener and the page stays.
TEST(EndToEnd, RedirectsOfTheShellsNavigationLoadServicePagesAndHandForeignOnesToTheOpener) {
  Desktop desktop;
  desktop.standin.serve_at_root("quiet");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("scenario-start", page_shows)) << program.err();

  const auto inward = qv::test::run_process(
      {QV_E2E_PROGRAM, "quentoriva-windows://open?path=%2Fredirect%3Fto%3D%252Fplain%253Fredirected%253D1"},
      desktop.options);
  EXPECT_EQ(inward.exit_code, 0) << inward.err;
  const auto shown = wait_for(desktop.standin, event_is("plain-loaded", {{"search", "?redirected=1"}}), bound);
  ASSERT_TRUE(shown) << program.err();
  EXPECT_EQ(field(shown, "tab"), "main");

  const std::string foreign = foreign_address + "/page?redirected=2";
  const auto outward = qv::test::run_process(
      {QV_E2E_PROGRAM, "quentoriva-windows://open?path=%2Fredirect%3Fto%3Dhttps%253A%252F%252F" +
                           std::string(qv::test::foreign_host) + "%252Fpage%253Fredirected%253D2"},
      desktop.options);
  EXPECT_EQ(outward.exit_code, 0) << outward.err;
  EXPECT_EQ(wait_for_opened(desktop, foreign, bound), std::vector<std::string>{foreign}) << program.err();
  EXPECT_FALSE(desktop.standin.wait_for_report("foreign-page-shown", 0ms));
  EXPECT_EQ(exit_in_order(program), 0) << program.err();
}

// The page's own navigations reach their target while the bridge is used: each target is answered
// only once the page has had the answer to a bridge request made after the navigation began. The push
// callback, navigated to at the load, is the shell's own route: the exchange with the service shows it.
struct PageNavigation {
  std::string scenario;
  std::string arrived;  // the case the target reports, with how it was asked for; empty: the push callback
  std::string method;
};

void PrintTo(const PageNavigation& navigation, std::ostream* out) { *out << navigation.scenario; }

class PageNavigations : public testing::TestWithParam<PageNavigation> {};

TEST_P(PageNavigations, ArriveWhileTheBridgeIsUsed) {
  const PageNavigation& navigation = GetParam();
  Desktop desktop;
  desktop.standin.serve_at_root(navigation.scenario);
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  // From the start: the page's report of its own start may be ended by its navigation.
  if (navigation.arrived.empty()) {
    EXPECT_TRUE(desktop.standin.rest->wait_for_calls("push/exchange", 1, page_shows)) << program.out() << program.err();
  } else {
    const auto arrived = wait_for(desktop.standin, event_is("arrived", {{"case", navigation.arrived}}), page_shows);
    std::string seen;
    for (const auto& report : desktop.standin.reports()) seen += field(report, "event") + " ";
    ASSERT_TRUE(arrived) << "reports: " << seen << "\n" << program.err();
    EXPECT_EQ(field(arrived, "method"), navigation.method);
    EXPECT_EQ(field(arrived, "field"), navigation.method == "POST" ? "gesendet" : "");
  }
  EXPECT_EQ(exit_in_order(program), 0) << program.err();
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, PageNavigations,
                         testing::Values(PageNavigation{"nav-load-redirect", "load-redirect", "GET"},
                                         PageNavigation{"nav-quick-click", "quick-click", "GET"},
                                         PageNavigation{"nav-then-bridge", "then-bridge", "GET"},
                                         PageNavigation{"nav-form-post", "form-post", "POST"},
                                         PageNavigation{"nav-tab", "load-redirect-tab", "GET"},
                                         PageNavigation{"push-login", "", ""}),
                         [](const auto& info) {
                           std::string name;
                           for (const char c : info.param.scenario) name += c == '-' ? '_' : c;
                           return name;
                         });

// The addresses the opener recorded that start with `prefix`.
std::vector<std::string> opened_with_prefix(const Desktop& desktop, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& address : desktop.opened()) {
    if (address.starts_with(prefix)) found.push_back(address);
  }
  return found;
}

std::map<std::string, std::string> query_of(const std::string& address) {
  std::map<std::string, std::string> values;
  const auto url = qv::parse_url(address);
  if (!url || !url->query) return values;
  for (auto& [key, value] : qv::parse_form_urlencoded(*url->query)) values.emplace(key, value);
  return values;
}

// The browser login from the page's button to the completion page in the main web view. A callback
// for another login ends the pending one, which is reported to the service. The next login address
// goes to the default browser, the service's login page answers with the deep link, a second start
// hands it over, and the main web view completes the login with code, state and verifier. The same
// link again finds no login: the message goes to standard error and to the desktop's notification
// service. No output line carries the code.
TEST(EndToEnd, TheBrowserLoginCompletesInTheMainWebViewAndAReplayIsRefused) {
  qv::test::FakeNotificationService notifications;
  ASSERT_TRUE(notifications.ready()) << "no notification service on the session bus";
  Desktop desktop;
  desktop.standin.serve_at_root("login");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("scenario-start", page_shows)) << program.err();

  const std::string login_page = "https://" + std::string(qv::build::service_host) + "/windows-app/anmelden/?";
  // The window may not take input yet when the page has loaded: a few clicks on the button until
  // one more login address reaches the opener. Each start replaces the login before, so the last
  // address counts.
  const auto start_login = [&]() -> std::optional<std::string> {
    const std::size_t before = opened_with_prefix(desktop, login_page).size();
    for (int attempt = 0; attempt < 5; ++attempt) {
      const auto clicked = qv::test::run_process({QV_E2E_CLICK, "640", "400"});
      EXPECT_EQ(clicked.exit_code, 0) << clicked.err;
      const auto login = qv::test::eventually(
          "a login address at the opener",
          [&]() -> std::optional<std::string> {
            const auto logins = opened_with_prefix(desktop, login_page);
            if (logins.size() > before) return logins.back();
            return std::nullopt;
          },
          5s, 50ms);
      if (login) return login;
    }
    return std::nullopt;
  };
  // A callback for another login consumes the pending one and reports it to the service.
  const auto first = start_login();
  ASSERT_TRUE(first) << program.out() << program.err();
  const std::string stray_link =
      "quentoriva-windows://auth/callback?code=stray_code_0123456789abcdef&state=" + std::string(64, 'c');
  const auto mismatched = qv::test::run_process({QV_E2E_PROGRAM, stray_link}, desktop.options);
  EXPECT_EQ(mismatched.exit_code, 0) << mismatched.err;
  ASSERT_TRUE(desktop.standin.rest->wait_for_calls("passkey/fail", 1, 30s)) << program.err();
  const auto reports = desktop.standin.rest->calls("passkey/fail");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].method, "POST");
  EXPECT_NE(reports[0].body.find(R"("state":")" + query_of(*first)["state"] + "\""), std::string::npos)
      << reports[0].body;
  EXPECT_NE(reports[0].body.find(R"("reason":"state_mismatch")"), std::string::npos) << reports[0].body;
  ASSERT_TRUE(notifications.wait_for(1, 30s)) << program.err();

  const std::optional<std::string> opened = start_login();
  ASSERT_TRUE(opened) << program.out() << program.err();
  const std::size_t logins = opened_with_prefix(desktop, login_page).size();
  const auto login = query_of(*opened);
  ASSERT_EQ(login.size(), 5u) << *opened;
  EXPECT_EQ(login.at("state").size(), 64u);
  EXPECT_EQ(login.at("challenge").size(), 43u);
  EXPECT_EQ(login.at("platform"), "windows");
  EXPECT_EQ(login.at("runtime"), "gtk");
  EXPECT_EQ(login.at("app_version"), "0.2.0");

  // The browser's part: the service's login page, which answers with the deep link back.
  auto client = qv::make_http_client({.user_agent = "e2e",
                                      .total_timeout = 30s,
                                      .extra_ca_file = desktop.standin.ca_file.string(),
                                      .connect_to = {desktop.standin.https->connect_to(qv::build::service_host)}});
  ASSERT_TRUE(client.has_value());
  const auto answer = qv::http_send(*client, {.method = "GET", .url = *opened});
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  ASSERT_EQ(answer->status, 200) << answer->body;
  const auto requests = desktop.standin.login->requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string deep_link = requests[0].deep_link;
  std::string escaped_link;
  for (const char c : deep_link) escaped_link += c == '&' ? std::string("&amp;") : std::string(1, c);
  EXPECT_NE(answer->body.find("href=\"" + escaped_link + "\""), std::string::npos) << answer->body;

  ASSERT_EQ(opened_with_prefix(desktop, login_page).size(), logins) << "a late click started another login";
  const auto handed_over = qv::test::run_process({QV_E2E_PROGRAM, deep_link}, desktop.options);
  EXPECT_EQ(handed_over.exit_code, 0) << handed_over.err;
  const auto completion = desktop.standin.login->wait_for_completion(30s);
  ASSERT_TRUE(completion) << program.err();
  EXPECT_EQ(completion->state, login.at("state"));
  EXPECT_TRUE(completion->known);
  EXPECT_TRUE(completion->code_matches);
  EXPECT_TRUE(completion->verifier_matches);
  EXPECT_TRUE(desktop.standin.wait_for_report("login-complete", 30s)) << program.err();

  const auto replayed = qv::test::run_process({QV_E2E_PROGRAM, deep_link}, desktop.options);
  EXPECT_EQ(replayed.exit_code, 0) << replayed.err;
  ASSERT_TRUE(notifications.wait_for(2, 30s)) << program.err();
  const auto shown = notifications.received();
  ASSERT_EQ(shown.size(), 2u);
  const std::string missing = "Es wurde keine Passkey-Anmeldung aus dieser App gestartet.";
  EXPECT_EQ(shown[0].body, "Die Sicherheitsprüfung der Anmeldung stimmt nicht überein.");
  EXPECT_EQ(shown[1].summary, "Passkey-Anmeldung nicht abgeschlossen");
  EXPECT_EQ(shown[1].body, missing);
  EXPECT_EQ(desktop.standin.rest->calls("passkey/fail").size(), 1u) << "a callback without a login is not reported";
  EXPECT_EQ(desktop.standin.login->completions().size(), 1u);

  EXPECT_EQ(exit_in_order(program), 0) << program.err();
  EXPECT_NE(program.err().find("QuenToriva Passkey: " + missing), std::string::npos) << program.err();
  for (const std::string& output : {program.out(), program.err(), handed_over.out, handed_over.err, replayed.out,
                                    replayed.err, mismatched.out, mismatched.err}) {
    EXPECT_EQ(output.find(requests[0].code), std::string::npos) << output;
  }
}

// The trial pages scripts/run shows, with scripts/stand-in-browser as the default browser: the login
// button goes through the browser login to the completion page, which carries the title bar (the
// shell's tab state in it, its buttons on top) and leads back to the start page, whose "+" opens a
// tab that shows its name.
TEST(EndToEnd, TheTrialLoginEndsOnACompletionPageWithTheTitleBarThatLeadsBack) {
  Desktop desktop;
  desktop.standin.serve_at_root("try");
  desktop.options.extra_environment["QV_E2E_OPENER"] = QV_STAND_IN_BROWSER;
  desktop.options.extra_environment["QV_RUN_PROGRAM"] = QV_E2E_PROGRAM;
  desktop.options.extra_environment["QV_RUN_SERVICE_HOST"] = std::string(qv::build::service_host);
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("page-shown", page_shows)) << program.err();

  const auto reports_of = [&](const std::string& event) {
    std::vector<Report> found;
    for (const auto& report : desktop.standin.reports()) {
      if (field(report, "event") == event) found.push_back(report);
    }
    return found;
  };
  // Clicks at "x,y" until the page has sent `count` reports `event`. The window may not take input
  // yet when the page has loaded: a few clicks.
  const auto click_until = [&](const std::string& at, const std::string& event, std::size_t count) {
    const auto comma = at.find(',');
    if (comma == std::string::npos) return false;
    for (int attempt = 0; attempt < 5 && reports_of(event).size() < count; ++attempt) {
      const auto clicked = qv::test::run_process({QV_E2E_CLICK, at.substr(0, comma), at.substr(comma + 1)});
      EXPECT_EQ(clicked.exit_code, 0) << clicked.err;
      qv::test::eventually("reports \"" + event + "\"", [&] { return reports_of(event).size() >= count; }, 5s, 50ms);
    }
    return reports_of(event).size() >= count;
  };

  ASSERT_TRUE(click_until(field(reports_of("page-shown").front(), "login"), "login-clicked", 1)) << program.err();
  const auto completed = desktop.standin.wait_for_report("completion-shown", bound);
  ASSERT_TRUE(completed) << program.err();
  EXPECT_EQ(field(completed, "ok"), "true");
  EXPECT_EQ(field(completed, "atClose"), "close-window");
  EXPECT_EQ(field(completed, "tabs"), "1");
  EXPECT_EQ(field(completed, "active"), "main");

  ASSERT_TRUE(click_until(field(completed, "start"), "page-shown", 2)) << program.err();
  ASSERT_TRUE(click_until(field(reports_of("page-shown")[1], "newTab"), "trial-tab-shown", 1)) << program.err();
  EXPECT_EQ(field(reports_of("trial-tab-shown").front(), "name"), "Tab 1");
  EXPECT_EQ(exit_in_order(program), 0) << program.err();
}

// ---- a flood of valid later starts from a client of the same user

// Eight clients of this user hand valid later starts over as fast as they are answered (as a start
// does), 16,000 of 59 KB, then 40,000 tiny ones (each shows the window; a jump argument would take
// the page away), then 16,000 of 59 KB without waiting for the answers: the page's bridge round trip
// stays short, the program's memory stays bounded, and a real second start still hands over.
TEST(EndToEnd, AFloodOfValidLaterStartsKeepsThePageAnsweringAndTheMemoryBounded) {
  struct Flood {
    const char* name;
    std::size_t each;  // per client
    std::size_t payload;
    bool wait;
  };
  const Flood floods[] = {
      {"16,000 starts of 59 KB", 2000, 59 * 1024, true},
      {"40,000 tiny starts", 5000, 0, true},
      {"16,000 starts of 59 KB, not waiting", 2000, 59 * 1024, false},
  };
  constexpr std::size_t clients = 8;
  constexpr auto flood_bound = 60s;

  Desktop desktop;
  desktop.standin.serve_at_root("pulse");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("scenario-start", page_shows)) << program.err();
  ASSERT_TRUE(qv::test::worst_round_trip(desktop.standin, 0, 0, 3, bound)) << program.err();
  const fs::path socket = desktop.dir.path / "runtime" / (std::string(qv::build::app_identifier) + ".sock");

  for (const Flood& f : floods) {
    SCOPED_TRACE(f.name);
    const long rss_before = qv::test::process_memory_kib(program.pid, "VmRSS");
    const long pss_before = qv::test::process_memory_kib(program.pid, "Pss");
    const std::size_t from = desktop.standin.reports().size();
    std::atomic<std::size_t> taken = 0, sent = 0;
    const auto started = std::chrono::steady_clock::now();
    {
      std::vector<std::jthread> flooding;
      const std::string payload(f.payload, 'f');
      for (std::size_t c = 0; c < clients; ++c) {
        flooding.emplace_back([&, c] {
          for (std::size_t i = 0; i < f.each && std::chrono::steady_clock::now() - started < flood_bound; ++i) {
            const std::string last = "flut-" + std::to_string(c) + "-" + std::to_string(i);
            std::vector<std::string> arguments{QV_E2E_PROGRAM};
            if (!payload.empty()) arguments.push_back(payload);
            arguments.push_back(last);
            ++sent;
            if (qv::test::hand_over_raw(socket, qv::test::start_message(desktop.dir.path.string(), arguments), f.wait)) {
              ++taken;
            }
          }
        });
      }
    }
    const auto took = std::chrono::steady_clock::now() - started;
    const long rss_peak = qv::test::process_memory_kib(program.pid, "VmHWM");
    const long rss_after = qv::test::process_memory_kib(program.pid, "VmRSS");
    const long pss_after = qv::test::process_memory_kib(program.pid, "Pss");
    // The page's answers during the flood and just after it.
    const auto worst = qv::test::worst_round_trip(desktop.standin, from, desktop.standin.reports().size(), 2, bound);
    ASSERT_TRUE(worst.has_value()) << "the page got no answers\n" << program.err();
    std::printf("%s: %zu sent, %zu taken in %.1f s; RSS %ld -> %ld KiB (peak %ld), PSS %ld -> %ld KiB; worst page "
                "round trip %ld ms\n",
                f.name, sent.load(), taken.load(), std::chrono::duration<double>(took).count(), rss_before, rss_after,
                rss_peak, pss_before, pss_after, *worst);
    // A page waiting behind the flood waits for most of it (over 20 s); a loaded 2-core machine alone
    // has taken 4 s for a round trip.
    EXPECT_LT(*worst, 10'000) << "the page waited behind the flood";
    EXPECT_LT(rss_after - rss_before, 100 * 1024) << "what waits for the main thread grew with the flood";
    EXPECT_FALSE(program.poll_exit().has_value()) << program.err();
  }

  // A real second start is still taken and acted on.
  const std::size_t mailbox = desktop.standin.count_requests("/postfach/");
  const auto second = qv::test::run_process({QV_E2E_PROGRAM, "--jump=mailbox"}, desktop.options);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(desktop.standin.wait_for_requests("/postfach/", mailbox + 1, bound)) << program.err();
  EXPECT_EQ(exit_in_order(program), 0) << program.err();
}

}  // namespace
