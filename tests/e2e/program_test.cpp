// The real program on the GTK backend under Xvfb with a private D-Bus session, against the local
// stand-in service reached through the test proxy, with a stand-in opener that records addresses.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "build_settings.hpp"
#include "service/standin/standin.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::test::BackgroundProcess;
using qv::test::ProcessOptions;
using qv::test::Report;
using qv::test::StandIn;
using qv::test::TempDir;

namespace {

const std::string start_address = "https://" + std::string(qv::build::service_host) + "/";

struct Desktop {
  TempDir dir;
  StandIn standin{dir.path};
  fs::path opened_file;
  ProcessOptions options;

  Desktop() {
    for (const char* folder : {"runtime", "data", "opener"}) fs::create_directories(dir.path / folder);
    fs::permissions(dir.path / "runtime", fs::perms::owner_all);
    // A copy of the stand-in opener of its own, so the addresses it records are this test's.
    fs::copy_file(QV_E2E_OPENER, dir.path / "opener" / "opener");
    opened_file = dir.path / "opener" / "opened.txt";
    std::string hosts;
    for (const auto& host : standin.hosts()) hosts += (hosts.empty() ? "" : ",") + host;
    options.extra_environment = {{"XDG_RUNTIME_DIR", (dir.path / "runtime").string()},
                                 {"XDG_DATA_HOME", (dir.path / "data").string()},
                                 {"XDG_CACHE_HOME", (dir.path / "cache").string()},
                                 {"HOME", dir.path.string()},
                                 {"QV_E2E_CERTIFICATE", standin.certificate_file.string()},
                                 {"QV_E2E_CERTIFICATE_HOSTS", hosts},
                                 {"QV_E2E_PROXY", standin.proxy_address()},
                                 {"QV_E2E_OPENER", (dir.path / "opener" / "opener").string()}};
    options.working_folder = dir.path;
    options.timeout = 30s;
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
  for (int i = 0; i < 100; ++i) {
    if (auto status = program.poll_exit()) return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

TEST(EndToEnd, ThePageLoadsAndEveryNavigationIsKeptInTheShell) {
  Desktop desktop;
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);

  const auto start = desktop.standin.wait_for_report("start", 30s);
  ASSERT_TRUE(start) << program.err();
  EXPECT_EQ(field(start, "host"), qv::build::service_host);

  // The foreign iframe loads inside the page; it is neither cancelled nor handed to the opener.
  const auto embed = desktop.standin.wait_for_report("embed-loaded", 10s);
  EXPECT_EQ(field(embed, "host"), qv::test::foreign_host);
  EXPECT_EQ(field(embed, "top"), "true");

  // The page navigated itself to foreign addresses (one unreachable), asked for a new window, sent
  // a bridge request and navigated itself to a route without the run's secret; its iframe navigated
  // itself to a route: the document stays, the iframe stays, no route reached the network.
  const auto settled = desktop.standin.wait_for_report("settled", 15s);
  ASSERT_TRUE(settled) << program.err();
  EXPECT_EQ(field(settled, "mark"), field(start, "mark")) << "the start page was replaced";
  EXPECT_EQ(field(settled, "href"), start_address);
  EXPECT_EQ(field(settled, "frame"), start_address + "frame/route");
  EXPECT_TRUE(desktop.standin.wait_for_report("route-frame-loaded", 0ms));
  EXPECT_FALSE(desktop.standin.wait_for_report("foreign-page-shown", 0ms));
  for (const auto& request : desktop.standin.https->received()) {
    EXPECT_FALSE(request.path.starts_with("/windows-app/native/")) << "a route reached the network: " << request.path;
  }

  // The top frame's foreign address, the new window's and the one that cannot be reached went to the
  // opener, once each; the iframe's route and the embedded page did not.
  const std::string foreign = "https://" + std::string(qv::test::foreign_host);
  std::vector<std::string> expected{foreign + "/new-window?", foreign + "/page", "https://unreachable.test/offline"};
  std::vector<std::string> opened;
  for (int i = 0; i < 50; ++i) {
    opened = desktop.opened();
    std::ranges::sort(opened);
    if (opened.size() >= expected.size()) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(opened, expected) << program.err();

  // The window shows the page: a screenshot of the screen is far from blank.
  const auto shot = qv::test::run_process({QV_E2E_SCREENSHOT, (desktop.dir.path / "screen.png").string(), "16"});
  EXPECT_EQ(shot.exit_code, 0) << shot.out << shot.err;

  EXPECT_EQ(exit_in_order(program), 0) << program.err();
}

TEST(EndToEnd, ASecondStartHandsOverAndAnOrderlyExitEndsWithZero) {
  Desktop desktop;
  BackgroundProcess first({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("start", 30s)) << first.err();

  const auto second = qv::test::run_process({QV_E2E_PROGRAM, "--jump=mailbox"}, desktop.options);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "");  // it never set itself up
  EXPECT_FALSE(first.poll_exit().has_value()) << "the first instance must keep running";

  const auto status = exit_in_order(first);
  ASSERT_TRUE(status.has_value()) << "no orderly exit";
  EXPECT_EQ(*status, 0) << first.err();
}

// The initialisation script runs in the real engine at document start, before the page's scripts.
TEST(EndToEnd, ThePageGetsTheApplicationRecord) {
  Desktop desktop;
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  const auto start = desktop.standin.wait_for_report("start", 30s);
  ASSERT_TRUE(start) << program.err();
  EXPECT_EQ(field(start, "app"), "object");
  EXPECT_EQ(field(start, "identifier"), qv::build::app_identifier);
  EXPECT_EQ(exit_in_order(program), 0);
}

}  // namespace
