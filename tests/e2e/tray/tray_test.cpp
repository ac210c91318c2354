// The tray of the real program (GTK backend) on a private session bus, read and driven by a fake
// tray host as a desktop's panel would: the item's properties and menu, a left click, menu clicks,
// and a host that comes after the program.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/program_options.hpp"
#include "service/standin/standin.hpp"
#include "support/dbus/fake_tray_host.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

using namespace std::chrono_literals;
using qv::test::BackgroundProcess;
using qv::test::FakeTrayHost;
using qv::test::StandIn;
using qv::test::page_shows;

namespace {

constexpr auto bound = 30s;

constexpr std::string_view no_host_line = "Kein Tray-Host";
constexpr std::string_view refused_line = "Das Tray-Symbol konnte nicht angemeldet werden";

struct Desktop {
  qv::test::TempDir dir;
  StandIn standin{dir.path};
  qv::test::ProcessOptions options = qv::test::program_options(dir.path, standin);
};

std::optional<int> wait_for_exit(BackgroundProcess& program) {
  const auto status = program.wait_exit();
  if (!status) return std::nullopt;
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
  return found;
}

// Waits until the page reports "visibility-visible" after its last "visibility-hidden".
bool shown_after_hidden(const StandIn& standin) {
  return qv::test::eventually(
      "the page visible after hidden",
      [&] {
        bool hidden = false, shown = false;
        for (const auto& report : standin.reports()) {
          const auto event = report.find("event");
          if (event == report.end()) continue;
          if (event->second == "visibility-hidden") hidden = true, shown = false;
          if (event->second == "visibility-visible" && hidden) shown = true;
        }
        return shown;
      },
      qv::test::generous_wait, 100ms);
}

// The program on the test desktop with a tray host whose watcher is up before the program starts.
struct HostedRun {
  FakeTrayHost host;
  Desktop desktop;
  std::optional<BackgroundProcess> program;

  // Starts the watcher, then the program (on the stand-in's `root` page, when given), and waits until
  // the program's item has registered with the host.
  void start(std::string_view root = {}) {
    ASSERT_TRUE(host.start_watcher());
    if (!root.empty()) desktop.standin.serve_at_root(std::string(root));
    program.emplace(std::vector<std::string>{QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
    ASSERT_TRUE(host.wait_for_registrations(1, page_shows)) << program->err();
  }
};

// SIGUSR2 asks the program for its orderly exit, which ends with 0.
void end_in_order(BackgroundProcess& program) {
  ::kill(program.pid, SIGUSR2);
  EXPECT_EQ(wait_for_exit(program), 0) << program.err();
}

struct Expected {
  std::string type, label;
  bool enabled;
};

TEST(Tray, TheMenuArrivesALeftClickShowsTheHiddenWindowAndEntriesNavigateAndQuit) {
  HostedRun run;
  ASSERT_NO_FATAL_FAILURE(run.start("close"));

  const auto item = run.host.read_item();
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->tooltip, "QuenToriva");
  EXPECT_EQ(item->status, "Active");
  EXPECT_FALSE(item->item_is_menu);
  EXPECT_EQ(item->icon_width, 32);
  EXPECT_EQ(item->icon_height, 32);
  ASSERT_EQ(item->icon_argb.size(), 32u * 32u * 4u);
  EXPECT_TRUE(std::ranges::any_of(item->icon_argb, [](std::uint8_t b) { return b != 0; }));

  const auto menu = run.host.read_menu();
  ASSERT_TRUE(menu.has_value());
  const std::vector<Expected> expected{
      {"", "QuenToriva · Version 0.2.0", false}, {"", "Verbindung: Wird geprüft", false},
      {"separator", "", true},                   {"", "QuenToriva öffnen", true},
      {"", "Lernen fortsetzen", true},           {"", "Tagesaufgabe", true},
      {"", "Aufgaben", true},                    {"", "Offline-Lernen", true},
      {"", "Postfach", true},                    {"", "Arena", true},
      {"separator", "", true},                   {"", "Einstellungen", true},
      {"separator", "", true},                   {"", "QuenToriva beenden", true},
  };
  ASSERT_EQ(menu->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*menu)[i].type, expected[i].type) << i;
    EXPECT_EQ((*menu)[i].label, expected[i].label) << i;
    EXPECT_EQ((*menu)[i].enabled, expected[i].enabled) << i;
    EXPECT_TRUE((*menu)[i].visible) << i;
  }

  // The page stored the close behaviour "background" and closed the window: hidden, still running.
  ASSERT_TRUE(run.desktop.standin.wait_for_report("visibility-hidden", page_shows)) << run.program->err();
  ASSERT_FALSE(run.program->poll_exit().has_value());
  ASSERT_TRUE(run.host.activate());
  EXPECT_TRUE(shown_after_hidden(run.desktop.standin)) << run.program->err();

  // "Postfach" opens its section in the main web view.
  ASSERT_TRUE(run.host.click((*menu)[8].id));
  EXPECT_TRUE(run.desktop.standin.wait_for_requests("/postfach/", 1, bound)) << run.program->err();

  // A disabled entry does nothing; "QuenToriva beenden" ends the program with 0.
  ASSERT_TRUE(run.host.click((*menu)[0].id));
  ASSERT_TRUE(run.host.click((*menu)[13].id));
  EXPECT_EQ(wait_for_exit(*run.program), 0) << run.program->err();
  EXPECT_EQ(count(run.program->err(), no_host_line), 0u) << run.program->err();
}

TEST(Tray, WithoutAHostItIsLoggedOnceAndAHostThatComesLaterGetsTheItem) {
  FakeTrayHost host;
  Desktop desktop;
  desktop.standin.serve_at_root("quiet");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(desktop.standin.wait_for_report("scenario-start", page_shows)) << program.err();
  qv::test::eventually("the no-host line", [&] { return count(program.err(), no_host_line) > 0; });
  EXPECT_EQ(count(program.err(), no_host_line), 1u) << program.err();
  EXPECT_FALSE(program.poll_exit().has_value()) << "no tray host ended the program";

  ASSERT_TRUE(host.start_watcher());
  ASSERT_TRUE(host.wait_for_registrations(1, bound)) << program.err();
  const auto menu = host.read_menu();
  ASSERT_TRUE(menu.has_value());
  EXPECT_EQ(menu->size(), 14u);

  // The host leaves and comes back: the item registers again; the absence is not logged again.
  host.stop_watcher();
  ASSERT_TRUE(host.start_watcher());
  ASSERT_TRUE(host.wait_for_registrations(2, bound)) << program.err();
  ASSERT_TRUE(host.read_item().has_value());

  end_in_order(program);
  EXPECT_EQ(count(program.err(), no_host_line), 1u) << program.err();
}

// A watcher that takes its name before it offers its object (as a standalone tray does) refuses the
// first registration; the icon still arrives: at once when a host announces itself, else after the
// back-off. Prints how long after the object was offered the item registered.
TEST(Tray, AWatcherThatOffersItsObjectLateStillGetsTheItem) {
  for (const bool announce : {true, false}) {
    SCOPED_TRACE(announce ? "the host announces itself" : "no announcement");
    FakeTrayHost host;
    ASSERT_TRUE(host.take_name_only());
    Desktop desktop;
    desktop.standin.serve_at_root("quiet");
    BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
    qv::test::eventually("the refusal line", [&] { return count(program.err(), refused_line) > 0; });
    ASSERT_EQ(count(program.err(), refused_line), 1u) << program.err();
    EXPECT_EQ(host.registrations(), 0u);

    const auto offered = host.export_watcher(announce);
    ASSERT_TRUE(host.wait_for_registrations(1, bound)) << program.err();
    const auto after = host.registration_times().front() - offered;
    std::printf("late watcher (%s): item registered %.1f ms after the object was offered\n",
                announce ? "announced" : "back-off", std::chrono::duration<double, std::milli>(after).count());
    const auto menu = host.read_menu();
    ASSERT_TRUE(menu.has_value());
    EXPECT_EQ(menu->size(), 14u);

    end_in_order(program);
    EXPECT_EQ(count(program.err(), refused_line), 1u) << "a run of refusals is said once\n" << program.err();
    EXPECT_EQ(count(program.err(), no_host_line), 0u) << program.err();
  }
}

// The page's connection report reaches the menu's connection line as a host reads it.
TEST(Tray, TheConnectionReportShowsInTheMenu) {
  HostedRun run;
  ASSERT_NO_FATAL_FAILURE(run.start());
  std::string line;
  qv::test::eventually(
      "the connection line",
      [&] {
        const auto menu = run.host.read_menu();
        if (menu && menu->size() == 14u) line = (*menu)[1].label;
        return line != "Verbindung: Wird geprüft" && !line.empty();
      },
      qv::test::generous_wait, 100ms);
  EXPECT_TRUE(line.starts_with("Verbindung: ")) << line << "\n" << run.program->err();
  EXPECT_NE(line.find(": Gut"), std::string::npos) << line << "\n" << run.program->err();
  EXPECT_TRUE(run.host.wait_for_label_update("2=" + line, bound));
  end_in_order(*run.program);
}

// Once the page has been hidden long enough for the engine to slow its timers (about 30 s), showing
// the window makes the page report its visibility through a bridge request, which drops the
// navigation started in the same go without a failure: the menu's section must load all the same.
TEST(Tray, AfterLongInTheBackgroundAMenuClickStillOpensItsSection) {
  HostedRun run;
  ASSERT_NO_FATAL_FAILURE(run.start("close"));
  const auto menu = run.host.read_menu();
  ASSERT_TRUE(menu.has_value() && menu->size() == 14u);
  ASSERT_TRUE(run.desktop.standin.wait_for_report("visibility-hidden", page_shows)) << run.program->err();
  std::this_thread::sleep_for(45s);
  ASSERT_TRUE(run.host.click((*menu)[8].id));
  EXPECT_TRUE(run.desktop.standin.wait_for_requests("/postfach/", 1, bound)) << run.program->err();
  end_in_order(*run.program);
}

// Any client of the session bus may ask the menu for properties by name: a list longer than the
// menu takes is refused at once, before its names are read, and four million names do not starve the
// page's bridge round trips. The round trips are printed as figures; the bound only catches a main
// thread held for seconds (a loaded 2-core machine takes over a second for a round trip at times).
TEST(Tray, AnOverLongListOfPropertyNamesIsRefusedAtOnce) {
  FakeTrayHost host;
  ASSERT_TRUE(host.start_watcher());
  Desktop desktop;
  desktop.standin.serve_at_root("pulse");
  BackgroundProcess program({QV_E2E_PROGRAM}, desktop.options, desktop.dir.path);
  ASSERT_TRUE(host.wait_for_registrations(1, page_shows)) << program.err();
  ASSERT_TRUE(qv::test::worst_round_trip(desktop.standin, 0, 0, 3, page_shows)) << program.err();

  struct Case {
    const char* name;
    bool group;
    std::size_t names;
    bool answered;
  };
  const Case cases[] = {
      {"GetLayout, as many names as are taken", false, 64, true},
      {"GetLayout, one more", false, 65, false},
      {"GetLayout, four million", false, 4'000'000, false},
      {"GetGroupProperties, as many names as are taken", true, 64, true},
      {"GetGroupProperties, one more", true, 65, false},
      {"GetGroupProperties, four million", true, 4'000'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t from = desktop.standin.reports().size();
    const long rss_before = qv::test::process_memory_kib(program.pid, "VmRSS");
    const long pss_before = qv::test::process_memory_kib(program.pid, "Pss");
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(host.ask_with_property_names(c.group, c.names), c.answered);
    const auto took = std::chrono::steady_clock::now() - asked;
    const auto worst = qv::test::worst_round_trip(desktop.standin, from, desktop.standin.reports().size(), 2, bound);
    ASSERT_TRUE(worst.has_value()) << "the page got no answers\n" << program.err();
    std::printf("%s: answered after %.0f ms, worst page round trip %ld ms; RSS %ld -> %ld KiB (peak %ld), PSS %ld -> "
                "%ld KiB\n",
                c.name, std::chrono::duration<double, std::milli>(took).count(), *worst, rss_before,
                qv::test::process_memory_kib(program.pid, "VmRSS"), qv::test::process_memory_kib(program.pid, "VmHWM"),
                pss_before, qv::test::process_memory_kib(program.pid, "Pss"));
    EXPECT_LT(*worst, 10'000) << "the main thread was held up by the names";
  }
  ::kill(program.pid, SIGUSR2);
  EXPECT_EQ(wait_for_exit(program), 0) << program.err();
}

// A foreign frame on a service page floods the bridge channel where it can reach one (strings of 64
// and 16 MiB, deeply nested objects, 100,000 posts a second): it reaches none, and the page's own
// round trips still come back. Prints, per row, the longest GetLayout of the tray menu meanwhile (the
// main thread's worst stall), the UI process's memory and the page's round trips.
TEST(Tray, AFloodingForeignFrameReachesNoChannel) {
  for (const std::string row : {"strings-64", "strings-16", "nested", "rate"}) {
    SCOPED_TRACE(row);
    HostedRun run;
    ASSERT_NO_FATAL_FAILURE(run.start("flood-" + row));
    ASSERT_TRUE(run.desktop.standin.wait_for_report("scenario-start", page_shows)) << run.program->err();
    const long rss_before = qv::test::process_memory_kib(run.program->pid, "VmRSS");
    std::atomic<bool> stop = false;
    std::chrono::steady_clock::duration worst{};
    std::thread prober([&] {
      while (!stop) {
        const auto asked = std::chrono::steady_clock::now();
        (void)run.host.read_menu();  // a call that timed out counts with its wait
        worst = std::max(worst, std::chrono::steady_clock::now() - asked);
        std::this_thread::sleep_for(10ms);
      }
    });
    const auto measured = run.desktop.standin.wait_for_report("flood-measured", 120s);
    stop = true;
    prober.join();
    ASSERT_TRUE(measured) << run.program->err();
    const auto fact = [&](const char* key) { return measured->contains(key) ? measured->at(key) : "?"; };
    std::printf("%s: frame reached a channel: %s, tried %s posts; worst GetLayout %.0f ms; UI process RSS %ld -> %ld KiB "
                "(peak %ld); page round trips %s, median %s ms, worst %s ms\n",
                row.c_str(), fact("channel").c_str(), fact("posted").c_str(),
                std::chrono::duration<double, std::milli>(worst).count(), rss_before,
                qv::test::process_memory_kib(run.program->pid, "VmRSS"),
                qv::test::process_memory_kib(run.program->pid, "VmHWM"), fact("trips").c_str(),
                fact("median").c_str(), fact("worst").c_str());
    EXPECT_EQ(fact("channel"), "false");
    end_in_order(*run.program);
  }
}

}  // namespace
