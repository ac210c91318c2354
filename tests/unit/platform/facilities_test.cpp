// Failure switches, monitors, in-process single instance, identity and the data folder.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include "headless_fixture.hpp"
#include "platform/desktop_integration.hpp"
#include "platform/event_loop.hpp"
#include "platform/monitors.hpp"
#include "platform/opener.hpp"
#include "platform/os_facts.hpp"
#include "platform/single_instance.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
namespace platform = qv::platform;
namespace headless = qv::platform::headless;

namespace {

using Facilities = qv::test::HeadlessDesktop;

// Opens the window and web view "main" that the calls by label need. A failed ASSERT leaves only
// this helper, not the calling test, which then goes on without the window.
void open_main(bool visible = true) {
  platform::WindowSpec window;
  window.label = "main";
  window.visible = visible;
  platform::WebViewSpec webview;
  webview.url = "https://quentoriva.de/";
  ASSERT_TRUE(platform::create_window(window, std::move(webview)).has_value());
}

// Dereferences the result unchecked, so the text has to be an address that parses.
qv::Url url(std::string_view text) { return *qv::parse_url(text); }

// The two overloads bring differently shaped results to the one type the table can hold. An empty
// optional has no error of its own, so it gets a made-up "none"; that is why such rows do not
// compare the message.
template <class T>
platform::Result as_result(const std::optional<T>& value) {
  if (value) return {};
  return std::unexpected(qv::Error{qv::ErrorKind::other, "none"});
}
// An expected already carries its error, which is passed on unchanged so that the message can be
// compared.
template <class T>
platform::Result as_result(const std::expected<T, qv::Error>& value) {
  if (value) return {};
  return std::unexpected(value.error());
}

// One row of the failure table: the name the switch and the log know the operation by, and a call
// that must succeed once the switch is off.
struct Switchable {
  const char* operation;
  std::function<platform::Result()> call;
  bool carries_message;  // false: an optional result that is simply empty
};

TEST_F(Facilities, EveryOperationCanBeMadeToFailAndRecordsTheFailedCall) {
  open_main();
  // Four bytes are one pixel, matching the 1 by 1 icon set below.
  const std::vector<std::uint8_t> pixels(4, 0);
  // Without a monitor the primary_monitor row would still fail after its switch is cleared.
  headless::set_primary_monitor(platform::Monitor{0, 0, 800, 600, 1.0});
  const std::vector<Switchable> table = {
      {"init_app", [] { return platform::init_app(); }, true},
      {"run_on_main", [] { return platform::run_on_main([] {}); }, true},
      {"app_data_folder",
       [] {
         // Each call gets a folder of its own as root, so the failing and the working call share
         // nothing on disk.
         qv::test::TempDir dir;
         headless::set_app_data_root(dir.path);
         auto folder = platform::app_data_folder("de.example.app");
         return folder ? platform::Result{} : std::unexpected(folder.error());
       },
       true},
      {"navigate", [] { return platform::navigate("main", url("https://quentoriva.de/x/")); }, true},
      {"evaluate_script", [] { return platform::evaluate_script("main", "x()"); }, true},
      {"create_window",
       [] {
         platform::WindowSpec window;
         // The failed call is logged too, so the log is longer at the second call and the label
         // differs from the first one.
         window.label = "doc-" + std::to_string(headless::records().size());
         return platform::create_window(window, {});
       },
       true},
      {"window_unminimize", [] { return platform::window_unminimize("main"); }, true},
      {"window_show", [] { return platform::window_show("main"); }, true},
      {"window_hide", [] { return platform::window_hide("main"); }, true},
      {"window_focus", [] { return platform::window_focus("main"); }, true},
      {"window_set_icon", [&] { return platform::window_set_icon("main", {pixels, 1, 1}); }, true},
      {"claim_single_instance",
       [] {
         auto role = platform::claim_single_instance("de.example.app", {"prog"}, {});
         return role ? platform::Result{} : std::unexpected(role.error());
       },
       true},
      {"register_deep_link_schemes", [] { return platform::register_deep_link_schemes({"quentoriva-windows"}); }, true},
      {"set_process_app_user_model_id", [] { return platform::set_process_app_user_model_id("de.example"); }, true},
      {"open_url", [] { return platform::open_url(url("https://example.org/")); }, true},
      {"primary_monitor", [] { return as_result(platform::primary_monitor()); }, true},
      {"webview_url", [] { return as_result(platform::webview_url("main")); }, false},
      {"current_executable_path", [] { return as_result(platform::current_executable_path()); }, false},
  };
  // Each row is called twice, first with its switch set and then with it cleared. The second call
  // shows that the switch really goes off and that the failure came from it, not from bad
  // arguments in the row.
  for (const auto& entry : table) {
    SCOPED_TRACE(entry.operation);
    const std::string message = std::string("Testfehler bei ") + entry.operation;
    headless::set_failure(entry.operation, message);
    const auto failed = entry.call();
    ASSERT_FALSE(failed.has_value());
    if (entry.carries_message) {
      EXPECT_EQ(failed.error().message, message);
    }
    const auto records = headless::records_of(entry.operation);
    ASSERT_FALSE(records.empty());
    // Setup and earlier rows may have logged the same operation, so only the newest record belongs
    // to this call.
    EXPECT_TRUE(records.back().failed);

    headless::clear_failure(entry.operation);
    const auto works = entry.call();
    // The streamed part is evaluated only when the expectation fails, so error() is not touched on
    // a result that holds a value.
    EXPECT_TRUE(works.has_value()) << works.error().message;
    EXPECT_FALSE(headless::records_of(entry.operation).back().failed);
  }
}

TEST_F(Facilities, AFailedOperationChangesNothing) {
  open_main(false);
  // Clears what opening the window may have queued, so that the count of 0 further down speaks
  // only of the failed calls.
  headless::run_pending_tasks();
  bool asked = false, ran = false;
  // Set only after open_main, which itself needs create_window to work.
  for (const char* operation : {"window_show", "navigate", "open_url", "run_on_main", "create_window"}) {
    headless::set_failure(operation, "kaputt");
  }
  EXPECT_FALSE(platform::window_show("main").has_value());
  EXPECT_FALSE(platform::navigate("main", url("https://quentoriva.de/anders/")).has_value());
  EXPECT_FALSE(platform::open_url(url("https://example.org/")).has_value());
  EXPECT_FALSE(platform::run_on_main([&] { ran = true; }).has_value());
  platform::WindowSpec window;
  window.label = "document";
  platform::WebViewSpec webview;
  // Assigns and returns true in one go: the navigation would be allowed, so only the failed
  // creation can keep the window from loading.
  webview.on_navigation = [&](const platform::NavigationRequest&) { return asked = true; };
  webview.url = "https://quentoriva.de/";
  EXPECT_FALSE(platform::create_window(window, std::move(webview)).has_value());

  EXPECT_EQ(headless::run_pending_tasks(), 0u);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(asked);
  // The window was opened hidden, so a show that took effect despite its failure would be noticed
  // here.
  EXPECT_FALSE(headless::window_state("main")->visible);
  EXPECT_EQ(platform::webview_url("main"), "https://quentoriva.de/");
  EXPECT_TRUE(headless::opened_urls().empty());
  EXPECT_FALSE(platform::window_exists("document"));
  EXPECT_EQ(headless::navigations().size(), 1u);  // the first load of "main" only
}

TEST_F(Facilities, ThePrimaryMonitorIsWhatTheTestSetsAndNoneByDefault) {
  ASSERT_FALSE(platform::primary_monitor().has_value());
  // The negative x is a monitor to the left of the origin; the position must keep its sign while
  // width and height are unsigned.
  const platform::Monitor monitor{-1920, 40, 2560, 1400, 1.25};
  headless::set_primary_monitor(monitor);
  const auto got = platform::primary_monitor();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->x, -1920);
  EXPECT_EQ(got->y, 40);
  EXPECT_EQ(got->width, 2560u);
  EXPECT_EQ(got->height, 1400u);
  EXPECT_EQ(got->scale, 1.25);
  // Setting nullopt takes the monitor away again, back to the state the test began with.
  headless::set_primary_monitor(std::nullopt);
  const auto none = platform::primary_monitor();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "Es ist kein Bildschirm angeschlossen.");
}

// A monitor without a working area or a usable scale is none; a question from another thread is refused.
TEST_F(Facilities, AnUnusableMonitorOrAQuestionFromAnotherThreadIsAnError) {
  // An empty side gives not_found, a scale that cannot be divided by gives other. NaN has its own
  // row because each ordered comparison with it is false, so a plain "scale <= 0" test would let
  // it pass.
  const struct {
    platform::Monitor monitor;
    qv::ErrorKind kind;
  } cases[] = {
      {{0, 0, 0, 1080, 1.0}, qv::ErrorKind::not_found},
      {{0, 0, 1920, 0, 1.0}, qv::ErrorKind::not_found},
      {{0, 0, 1920, 1080, 0.0}, qv::ErrorKind::other},
      {{0, 0, 1920, 1080, std::numeric_limits<double>::quiet_NaN()}, qv::ErrorKind::other},
  };
  for (const auto& c : cases) {
    headless::set_primary_monitor(c.monitor);
    const auto got = platform::primary_monitor();
    ASSERT_FALSE(got.has_value()) << c.monitor.width << "x" << c.monitor.height << "@" << c.monitor.scale;
    EXPECT_EQ(got.error().kind, c.kind);
  }
  // A usable monitor is set first, so the error seen by the other thread can only come from the
  // thread check. The jthread joins at the end of the scope, before TearDown resets the desktop.
  headless::set_primary_monitor(platform::Monitor{0, 0, 1920, 1080, 1.0});
  std::jthread other([] { EXPECT_EQ(platform::primary_monitor().error().kind, qv::ErrorKind::wrong_thread); });
}

struct Overflow {
  std::optional<platform::Monitor> monitor;
  bool prevent;
  double width, height;  // expected inner size of a 3000 × 2000 request
};

class Overflows : public qv::test::HeadlessDesktop, public ::testing::WithParamInterface<Overflow> {};

// The request is in logical pixels and the monitor in physical ones, so the working area is
// divided by the scale before the two are compared.
TEST_P(Overflows, OverflowPreventionShrinksTheWindowToTheWorkingAreaInLogicalPixels) {
  headless::set_primary_monitor(GetParam().monitor);
  platform::WindowSpec window;
  window.label = "main";
  window.width = 3000;
  window.height = 2000;
  window.prevent_overflow = GetParam().prevent;
  ASSERT_TRUE(platform::create_window(window, {}).has_value());
  EXPECT_EQ(headless::window_state("main")->width, GetParam().width);
  EXPECT_EQ(headless::window_state("main")->height, GetParam().height);
}

// First row: 2560 / 1.25 = 2048 and 1400 / 1.25 = 1120, both below the request, so both sides
// shrink. Third row: the width drops to 1366, but 2000 fits into 3000 and stays, as each side is
// limited by itself. With prevention off, a scale of 0 or no monitor, the request is kept.
INSTANTIATE_TEST_SUITE_P(
    Monitors, Overflows,
    ::testing::Values(Overflow{platform::Monitor{0, 0, 2560, 1400, 1.25}, true, 2048, 1120},
                      Overflow{platform::Monitor{0, 0, 2560, 1400, 1.25}, false, 3000, 2000},
                      Overflow{platform::Monitor{0, 0, 1366, 3000, 1.0}, true, 1366, 2000},
                      Overflow{platform::Monitor{0, 0, 1366, 728, 0.0}, true, 3000, 2000},  // unusable scale
                      Overflow{std::nullopt, true, 3000, 2000}));

TEST_F(Facilities, InProcessSingleInstanceHandsSimulatedStartsToTheHandlerOnTheMainQueue) {
  std::vector<std::string> got;
  // Writes to got without a lock, which holds because the handler runs on the main thread, the one
  // that reads it.
  auto role = platform::claim_single_instance("de.example.app", {"/usr/bin/prog"}, [&](platform::SecondStart start) {
    EXPECT_TRUE(platform::is_main_thread());
    got = start.arguments;
    got.push_back(start.working_folder);
    got.push_back(start.activation_token);
  });
  ASSERT_EQ(role, platform::InstanceRole::primary);
  std::jthread other([] {
    ASSERT_TRUE(
        headless::simulate_second_instance({"/usr/bin/prog", "--jump=mailbox"}, "/home/x", "token_1").has_value());
  });
  other.join();
  // The other thread has finished, yet nothing was delivered: a simulated start only queues a
  // task, and the handler runs when the main thread works through its queue.
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(headless::run_pending_tasks(), 1u);
  EXPECT_EQ(got, (std::vector<std::string>{"/usr/bin/prog", "--jump=mailbox", "/home/x", "token_1"}));
  // The log holds the arguments of the claim itself, not those of the later start.
  EXPECT_EQ(headless::records_of("claim_single_instance").at(0).argument, "/usr/bin/prog");
}

TEST_F(Facilities, AnInProcessSecondaryKeepsNoHandler) {
  // The role has to be set before the claim, which answers with it.
  headless::set_single_instance_role(platform::InstanceRole::secondary);
  bool called = false;
  auto role = platform::claim_single_instance("de.example.app", {}, [&](auto) { called = true; });
  EXPECT_EQ(role, platform::InstanceRole::secondary);
  // A secondary has nobody to hand a start to, so the simulation reports an error instead of
  // dropping the start silently.
  EXPECT_FALSE(headless::simulate_second_instance({}, "").has_value());
  headless::run_pending_tasks();
  EXPECT_FALSE(called);
}

// The real guard's refusals keep their kind through the front; none of these makes anything on disk.
TEST_F(Facilities, ARefusedSingleInstanceClaimKeepsItsKind) {
  headless::set_single_instance_flavour(headless::SingleInstanceFlavour::real);
  struct Case {
    const char* name;
    std::string identifier;
    std::vector<std::string> arguments;
    qv::ErrorKind kind;
  };
  const Case cases[] = {
      {"an identifier with a slash", "a/b", {"prog"}, qv::ErrorKind::invalid_argument},
      {"an empty identifier", "", {"prog"}, qv::ErrorKind::invalid_argument},
      {"arguments too long to hand over", "de.example.kinds", {std::string(64 * 1024, 'a')}, qv::ErrorKind::too_large},
  };
  for (const Case& c : cases) {
    const auto claimed = platform::claim_single_instance(c.identifier, c.arguments, {});
    ASSERT_FALSE(claimed.has_value()) << c.name;
    EXPECT_EQ(claimed.error().kind, c.kind) << c.name;
  }
}

TEST_F(Facilities, IdentityAndDeepLinksAreRecorded) {
  EXPECT_FALSE(platform::package_app_user_model_id().has_value());
  headless::set_package_app_user_model_id("Example.App_abc!App");
  EXPECT_EQ(platform::package_app_user_model_id(), "Example.App_abc!App");

  ASSERT_TRUE(platform::set_process_app_user_model_id("de.quentoriva.windows").has_value());
  EXPECT_EQ(headless::process_app_user_model_id(), "de.quentoriva.windows");

  ASSERT_TRUE(platform::register_deep_link_schemes({"quentoriva-windows", "other"}).has_value());
  EXPECT_EQ(headless::deep_link_schemes(), (std::vector<std::string>{"quentoriva-windows", "other"}));
  // The schemes are logged as one text joined by commas, in the order given.
  EXPECT_EQ(headless::records_of("register_deep_link_schemes").at(0).argument, "quentoriva-windows,other");
}

TEST_F(Facilities, WithRecordingOffCallsStillWorkButNoLogGrowsUntilReset) {
  open_main();
  headless::run_pending_tasks();
  // Taken after setup, as the mark that the log must not pass while recording is off.
  const auto kept = headless::records().size();
  headless::set_recording(false);
  EXPECT_EQ(platform::webview_url("main"), "https://quentoriva.de/");
  ASSERT_TRUE(platform::open_url(url("https://example.org/")).has_value());
  EXPECT_EQ(headless::records().size(), kept);
  // The call above succeeded, but the list of opened addresses is part of what is recorded and
  // stays empty.
  EXPECT_TRUE(headless::opened_urls().empty());

  headless::set_recording(true);
  EXPECT_EQ(platform::webview_url("main"), "https://quentoriva.de/");
  EXPECT_EQ(headless::records().size(), kept + 1);
  // Recording is left off on purpose, so that a record found after the reset proves that reset
  // turned it on again. The app is started anew as in the fixture's SetUp.
  headless::set_recording(false);
  headless::reset();
  ASSERT_TRUE(platform::init_app().has_value());
  open_main();
  EXPECT_FALSE(headless::records_of("create_window").empty());
}

TEST_F(Facilities, TheExecutablePathIsTheRunningProgram) {
  const auto path = platform::current_executable_path();
  ASSERT_TRUE(path.has_value());
  // Bound to the name of the test binary: renaming that target means changing this line.
  EXPECT_EQ(path->filename(), "unit_platform");
  EXPECT_TRUE(fs::equivalent(*path, "/proc/self/exe"));
}

// Returns only the permission bits; the mask 07777 removes the file type that st_mode also holds.
// The struct starts zeroed, so a path that cannot be read gives 0 and fails the comparisons below.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST_F(Facilities, TheDataFolderIsCreatedPrivateWithItsMissingParents) {
  qv::test::TempDir dir;
  // Sets exactly 0755, so that the check further down can tell an untouched folder from one
  // tightened to 0700.
  fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  // Two levels below the temporary folder are missing, so parents have to be made as well as the
  // folder itself.
  headless::set_app_data_root(dir.path / "share" / "deeper");

  const auto folder = platform::app_data_folder("de.quentoriva.windows");
  ASSERT_TRUE(folder.has_value()) << folder.error().message;
  EXPECT_EQ(*folder, dir.path / "share" / "deeper" / "de.quentoriva.windows");
  EXPECT_EQ(mode_of(*folder), 0700u);
  EXPECT_EQ(mode_of(dir.path / "share"), 0700u);
  EXPECT_EQ(mode_of(dir.path), 0755u);  // an existing folder is left as it is

  qv::test::write_file(*folder / "settings.json", "{}");
  EXPECT_EQ(platform::app_data_folder("de.quentoriva.windows"), folder);  // again: the same, kept
  EXPECT_EQ(qv::test::read_file(*folder / "settings.json"), "{}");
}

TEST_F(Facilities, TheDataFolderRefusesIdentifiersThatAreNoFolderNameAndFilesInTheWay) {
  qv::test::TempDir dir;
  headless::set_app_data_root(dir.path);
  // The last identifier would land beside the temporary folder if it were simply appended to the
  // root, which is what the check after the loop looks for.
  for (const char* id : {"", ".", "..", "a/b", "../escape"}) {
    EXPECT_FALSE(platform::app_data_folder(id).has_value()) << id;
  }
  EXPECT_FALSE(fs::exists(dir.path.parent_path() / "escape"));
  // A plain file takes the name the folder needs; the error has to name it, so that the user can
  // tell what is in the way.
  qv::test::write_file(dir.path / "de.example.file", "");
  const auto blocked = platform::app_data_folder("de.example.file");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().message.find("de.example.file"), std::string::npos);
}

}  // namespace
