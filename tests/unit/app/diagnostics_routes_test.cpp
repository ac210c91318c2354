// The diagnostics routes, the confirmation dialog and the connection-status route on the headless
// desktop.
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "app/connection_status.hpp"
#include "app/diagnostics_wiring.hpp"
#include "app/exit_sequence.hpp"
#include "app_fixture.hpp"
#include "diagnostics/context.hpp"
#include "diagnostics/init.hpp"
#include "diagnostics/session_file.hpp"
#include "diagnostics/routes.hpp"
#include "platform/diagnostics_linux.hpp"
#include "platform/dialogs.hpp"
#include "platform/event_loop.hpp"
#include "platform/headless/diagnostics_control.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "push/context.hpp"
#include "shell/app_information.hpp"
#include "shell/bridge_addresses.hpp"
#include "support/held_writer.hpp"
#include "tabs/tabs_session.hpp"
#include "tabs/tabs_state.hpp"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::test;

namespace {

// Gives each test an app with its own diagnostics context, a log folder below the fixture's
// directory and one headless window with the web view "main". A test puts files into logs, sends a
// route, then looks at the files that remain, the scripts evaluated in "main" and the logged
// errors.
struct DiagnosticsRoutes : AppFixture {
  DiagnosticsContext diagnostics;
  fs::path logs;

  void SetUp() override {
    AppFixture::SetUp();
    logs = dir.path / "logs";
    // The folder is created by hand because several tests write into it and send a route without
    // calling init_diagnostics first.
    fs::create_directories(logs);
    diagnostics.set_log_directory(logs);
    app.diagnostics = &diagnostics;
    // A sourceTab counts only while a web view with that label exists; otherwise the answer goes
    // to "main". The choice depends on the moment of the call: the same address gives the tab
    // before it closes and "main" afterwards.
    app.resolve_source_tab = [](App&, const Url& url) {
      const auto tab = query_value(url, "sourceTab");
      return tab && platform::webview_exists(*tab) ? *tab : std::string("main");
    };
    platform::WindowSpec window;
    window.label = "main";
    platform::WebViewSpec view;
    view.label = "main";
    view.url = service("/");
    // Without this window there would be no "main" web view, and scripts() would have nothing to
    // read the answers from.
    ASSERT_TRUE(platform::create_window(window, std::move(view)));
  }

  // Calls the route handler directly, without a navigation. The assertion guards the dereference
  // of the parsed address, but it leaves just this helper, so the calling test would go on.
  void route(const std::string& path) {
    const auto url = parse_url(service(path));
    ASSERT_TRUE(url);
    run_diagnostics_route(app, RouteCall{*url});
  }

  // The scripts come in the order they were evaluated and pile up over a test, so a later count
  // includes the answers to earlier routes.
  std::vector<std::string> scripts() { return headless::evaluations("main"); }
};

TEST_F(DiagnosticsRoutes, StatusOfAnEmptyFolder) {
  route("/windows-app/native/diagnostics/status/");
  ASSERT_EQ(scripts().size(), 1u);
  // The JSON sits inside a script call, so a fragment is searched for instead of comparing the
  // whole text. With no crash log there is no last crash, which is written as null and not as 0.
  EXPECT_NE(scripts()[0].find(R"("fileCount":0,"totalBytes":0,"crashReportCount":0,"lastCrashAtUnixMs":null,"previousSessionUnexpected":false)"),
            std::string::npos)
      << scripts()[0];
}

TEST_F(DiagnosticsRoutes, StatusCountsLinesSizesAndSkipsOtherFiles) {
  // The sizes are 12, 6 and 3 bytes, which gives the total of 21. This file holds two reports,
  // because the lines that are empty or hold just blanks do not count.
  write_file(logs / "QuenToriva-crash.log", "{}\r\n\r\n  \n{}\n");
  write_file(logs / "QuenToriva-crash.1.log", "{}\n\xff\xfe\n");  // not UTF-8: size and time only
  write_file(logs / "QuenToriva-performance.log", "{}\n");
  // Neither this name nor the session file is a diagnostics log, so fileCount stays at 3 and their
  // bytes are missing from the total.
  write_file(logs / "QuenToriva-crash.log.bak", "{}\n");
  write_file(logs / "QuenToriva-session.json", "{}");
  route("/windows-app/native/diagnostics/status/");
  ASSERT_EQ(scripts().size(), 1u);
  const std::string script = scripts()[0];
  EXPECT_NE(script.find(R"("fileCount":3,"totalBytes":21,"crashReportCount":2,"lastCrashAtUnixMs":)"), std::string::npos) << script;
  // The time comes from the files just written and differs from run to run, so the check is
  // limited to its not being null.
  EXPECT_EQ(script.find("\"lastCrashAtUnixMs\":null"), std::string::npos);
}

TEST_F(DiagnosticsRoutes, ClearDeletesOnlyDiagnosticsFilesAndAnswersStatusThenResult) {
  write_file(logs / "QuenToriva-crash.log", "{}\n");
  write_file(logs / "QuenToriva-performance.2.log", "{}\n");
  write_file(logs / "QuenToriva-session.json", "{}");
  route("/windows-app/native/diagnostics/clear/");
  EXPECT_FALSE(fs::exists(logs / "QuenToriva-crash.log"));
  EXPECT_TRUE(fs::exists(logs / "QuenToriva-session.json"));
  // The fresh status is sent before the result. The message counts the two log files that went
  // away; the session file is neither deleted nor counted.
  ASSERT_EQ(scripts().size(), 2u);
  EXPECT_NE(scripts()[0].find("__quentorivaApplyWindowsDiagnosticsStatus"), std::string::npos);
  EXPECT_NE(scripts()[1].find(R"({"message":"2 lokale Diagnosedatei(en) wurden gelöscht.","success":true})"), std::string::npos);
}

TEST_F(DiagnosticsRoutes, AFolderInTheWayFailsTheClear) {
  // The folder bears the name of a rotated log. It is empty, so a plain std::filesystem::remove
  // would delete it; the expected error pins down that the clear removes files and not folders.
  fs::create_directories(logs / "QuenToriva-crash.9.log");
  route("/windows-app/native/diagnostics/clear/");
  ASSERT_EQ(errors().size(), 1u);
  // The prefix is compared because the text after the colon is the reason for the failure, which
  // is not fixed here.
  EXPECT_TRUE(errors()[0].starts_with("QuenToriva Windows-Diagnose: Die Diagnosedatei QuenToriva-crash.9.log konnte nicht gelöscht werden: "));
  // A failed clear sends the result alone, without the status script that precedes it on success.
  ASSERT_EQ(scripts().size(), 1u);
  EXPECT_NE(scripts()[0].find("\"success\":false"), std::string::npos);
}

TEST_F(DiagnosticsRoutes, ConfirmDeletesAndCancelDoesNothing) {
  write_file(logs / "QuenToriva-crash.log", "{}\n");
  // Both requests stay open side by side. The first answer cancels one of them, and the second
  // answer can then confirm the other, so one test covers both buttons.
  route("/windows-app/native/diagnostics/clear-confirm/");
  route("/windows-app/native/diagnostics/clear-confirm/");
  ASSERT_EQ(headless::open_dialogs().size(), 2u);  // one dialog per request
  const auto dialog = headless::open_dialogs()[0];
  EXPECT_EQ(dialog.title, "Lokale Diagnoseprotokolle löschen");
  EXPECT_TRUE(dialog.warning);
  EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"Löschen", "Abbrechen"}));

  ASSERT_TRUE(headless::answer_dialog({platform::DialogAnswer::Kind::button, "Abbrechen"}));
  // Pending tasks run before the checks, so that "nothing happened" is not merely work still
  // waiting in the queue.
  headless::run_pending_tasks();
  EXPECT_TRUE(fs::exists(logs / "QuenToriva-crash.log"));
  EXPECT_TRUE(scripts().empty());

  ASSERT_TRUE(headless::answer_dialog({platform::DialogAnswer::Kind::button, "Löschen"}));
  headless::run_pending_tasks();
  EXPECT_FALSE(fs::exists(logs / "QuenToriva-crash.log"));
  // Two scripts, status and result, stem from the confirmed dialog; the cancelled one added none.
  ASSERT_EQ(scripts().size(), 2u);
  EXPECT_NE(scripts()[1].find("1 lokale Diagnosedatei(en) wurden gelöscht."), std::string::npos);
}

TEST_F(DiagnosticsRoutes, TheAnswerIsDroppedWhenItsTabClosed) {
  platform::WebViewBounds bounds;
  bool added = false;
  const std::string tab = "tab-0123456789abcdef0123456789abcdef";
  platform::WebViewSpec view;
  view.label = tab;
  view.url = service("/");
  // Success is reported through the callback, so the flag is checked after the pending tasks have
  // run. The lambda writes to a local of this test, which is still alive then.
  platform::add_child_webview("main", std::move(view), bounds, [&](platform::Result r) { added = r.has_value(); });
  headless::run_pending_tasks();
  ASSERT_TRUE(added);
  write_file(logs / "QuenToriva-crash.log", "{}\n");
  route("/windows-app/native/diagnostics/clear-confirm/?sourceTab=" + tab);
  // The tab existed when the request came in and is gone before the answer. By now the resolver
  // would give "main" for the same address.
  ASSERT_TRUE(platform::webview_close(tab));
  ASSERT_TRUE(headless::answer_dialog({platform::DialogAnswer::Kind::button, "Löschen"}));
  headless::run_pending_tasks();
  // The confirmed deletion still takes place. Only its answer is lost: it must not turn up in
  // "main", which did not ask for it.
  EXPECT_FALSE(fs::exists(logs / "QuenToriva-crash.log"));
  EXPECT_TRUE(scripts().empty());
}

TEST_F(DiagnosticsRoutes, SessionAndReportRoutesAnswerNothingOnSuccess) {
  // The first two inputs are empty, so the folder comes from the callback. It returns the parent;
  // the files checked below lie in its "logs" folder.
  ASSERT_TRUE(init_diagnostics(diagnostics,
                               LogFolderInputs{{}, {}, [&]() -> std::expected<fs::path, qv::Error> { return dir.path; }}));
  // The value decodes to "/aufgaben/?token=x". Just "/aufgaben/" may reach the session file, since
  // a query can carry secrets.
  route("/windows-app/native/diagnostics/session/?path=%2Faufgaben%2F%3Ftoken%3Dx");
  // The payload decodes to {"password":1,"m":2}. The report is accepted and written, but the
  // password key must not reach the crash log.
  route("/windows-app/native/diagnostics/report/?payload=%7B%22password%22%3A1%2C%22m%22%3A2%7D");
  EXPECT_TRUE(scripts().empty());
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(decode_session_state(*read_file(logs / "QuenToriva-session.json"))->last_path, "/aufgaben/");
  const auto crash = *read_file(logs / "QuenToriva-crash.log");
  EXPECT_EQ(crash.find("password"), std::string::npos);
  // The payload is "[]", which is valid JSON but no object, so it is refused with a message. The
  // earlier successes had left the error list empty, hence exactly one entry.
  route("/windows-app/native/diagnostics/report/?payload=%5B%5D");
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0], "QuenToriva Windows-Diagnose: Der QuenToriva-Crashbericht muss ein JSON-Objekt sein.");
}

TEST_F(DiagnosticsRoutes, OpenFolderBeforeTheFolderExistsFails) {
  // This context was given no log directory, unlike the fixture's own, which got one in SetUp.
  DiagnosticsContext none;
  app.diagnostics = &none;
  route("/windows-app/native/diagnostics/open-folder/");
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0], "QuenToriva Windows-Diagnose: Das QuenToriva-Diagnoseverzeichnis wurde noch nicht initialisiert.");
}

TEST_F(DiagnosticsRoutes, ConnectionStatusWritesTheTrayLineAndAnswersBothViews) {
  // The test keeps a share in the items it hands to the push context, so it can read the lines the
  // route writes into them.
  auto items = std::make_shared<TrayStatusMenuItems>();
  app.push_context->tray_items.change([&](auto& held) { held = items; });
  fs::create_directories(dir.path / "net" / "proc" / "net");
  fs::create_directories(dir.path / "net" / "sys" / "class" / "net" / "wlan0" / "wireless");
  // A destination and mask of zero make this the default route, and flags 0003 mean that it is up
  // and uses a gateway. It names wlan0, the adapter that the wireless entries and operstate
  // describe.
  write_file(dir.path / "net" / "proc" / "net" / "route",
             "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
             "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\n");
  write_file(dir.path / "net" / "proc" / "net" / "wireless",
             "Inter-| sta-|   Quality        |\n face | tus | link level noise |\nwlan0: 0000   50.  -60.  -256\n");
  write_file(dir.path / "net" / "sys" / "class" / "net" / "wlan0" / "operstate", "up\n");
  headless::set_network_root(dir.path / "net");

  const auto url = parse_url(service("/windows-app/native/status/connection/?quality=good&serverRtt=35"));
  handle_connection_status(app, RouteCall{*url});
  // The line joins two sources: quality and round-trip time come from the page's query, "good"
  // becoming "Gut", while the kind of connection and the four of five bars come from the fake
  // network files.
  EXPECT_EQ(items->lines.snapshot_or({}).connection, "Verbindung: WLAN: Gut · 35 ms · Signal 4/5");
  ASSERT_EQ(scripts().size(), 2u);
  EXPECT_NE(scripts()[0].find(R"({"connected":true,"connectionType":"wifi","connectivity":"internet","signalBars":4)"),
            std::string::npos);
  EXPECT_NE(scripts()[1].find("quentoriva:windows-connection-summary"), std::string::npos);

  // The quality is compared with its case, so "GOOD" is no known value. The route then sends
  // nothing, and the count stays at the two scripts of the first call.
  const auto ignored = parse_url(service("/windows-app/native/status/connection/?quality=GOOD"));
  handle_connection_status(app, RouteCall{*ignored});
  EXPECT_EQ(scripts().size(), 2u);
}

// A fake machine: files by their path under the root; a PCI display controller is a "class",
// "vendor" and "device" file in sys/bus/pci/devices/<address>.
using FakeRoot = std::vector<std::pair<std::string, std::string>>;

// Creates the root itself even for an empty list, as the case with nothing readable needs an
// existing folder. It returns the root so that the call can stand inside set_device_root.
fs::path make_root(const fs::path& root, const FakeRoot& files) {
  fs::create_directories(root);
  for (const auto& [path, text] : files) {
    fs::create_directories((root / path).parent_path());
    write_file(root / path, text);
  }
  return root;
}

// The values end in a newline, as they do in sysfs, so the reader has to trim them before
// comparing. The class decides whether a device is a display controller: its first byte is 03 for
// one, as in 0x030000 or 0x030200.
FakeRoot pci_device(const std::string& address, const std::string& kind, const std::string& vendor,
                    const std::string& device) {
  const std::string folder = "sys/bus/pci/devices/" + address + "/";
  return {{folder + "class", kind + "\n"}, {folder + "vendor", vendor + "\n"}, {folder + "device", device + "\n"}};
}

// Takes the left list by value and returns it extended, so device files can be chained onto a
// case. FakeRoot is an alias of a std::vector, so argument-dependent lookup would not find this
// operator; it has to be declared before its use in this namespace.
FakeRoot operator+(FakeRoot a, const FakeRoot& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::string debian_release =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
    "VERSION=\"12 (bookworm)\"\nID=debian\n";
// Vendors start at the margin, devices have one tab and subsystems two, so a reader must tell the
// depths apart. The line starting with "C" opens the class section, whose entries must not be
// taken for vendors or devices. The ids 10de:2fff and 1ded:0001 used below are left out on purpose
// of the fallback names.
const std::string pci_ids =
    "# fixture\n"
    "10de  NVIDIA Corporation\n"
    "\t1f99  TU117M [GeForce GTX 1650 Mobile / Max-Q]\n"
    "\t\t1028 097d  GeForce GTX 1650 Ti Mobile\n"
    "1414  Microsoft Corporation\n"
    "\t5353  Microsoft Basic Display Adapter\n"
    "1af4  Red Hat, Inc.\n"
    "\t1041  Virtio network device\n"
    "8086  Intel Corporation\n"
    "\t9a49  TigerLake-LP GT2 [Iris Xe Graphics]\n"
    "\t9bc4  CometLake-H GT2 [UHD Graphics]\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

// The device record as the page gets it (the application record's "device"), on fake machines.
TEST_F(DiagnosticsRoutes, TheApplicationRecordDescribesTheDeviceFromItsFiles) {
  assemble_diagnostics(app);
  // This is 16 times 2^30 bytes, which the record shows as "16 GB".
  headless::set_total_physical_memory(17179869184ull);
  // The third case shows the order of steps for graphics. Four adapters are named, by vendor and
  // device, with "Device 2fff" for an unknown device and "Device 1ded:0001" for an unknown vendor.
  // The names are sorted and the first three kept, so 10de:1f99, whose name sorts last, drops out.
  // Firmware placeholders count as empty whatever their case or surrounding blanks, and an empty
  // model becomes "Windows-PC". In the second case the generic adapter 1414:5353 is skipped beside
  // a real one.
  const struct {
    const char* name;
    FakeRoot files;
    std::string record;
  } cases[] = {
      {"a virtual machine without firmware texts and without a display adapter",
       FakeRoot{{"proc/cpuinfo", "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD EPYC\nflags\t\t: fpu\n\n"
                                 "processor\t: 1\nmodel name\t: AMD EPYC\n"},
                {"etc/os-release", debian_release},
                {"usr/share/misc/pci.ids", pci_ids}} +
           pci_device("0000:00:00.0", "0x060000", "0x8086", "0x0d57") +
           pci_device("0000:00:03.0", "0x020000", "0x1af4", "0x1041"),
       R"x({"appVersion":"0.2.0","graphics":"","manufacturer":"","memory":"16 GB","model":"Windows-PC",)x"
       R"x("osVersion":"Debian GNU/Linux 12 (bookworm)","processor":"AMD EPYC","runtime":"headless"})x"},
      {"a laptop with two adapters, one generic",
       FakeRoot{{"sys/class/dmi/id/sys_vendor", "Dell Inc.\n"},
                {"sys/class/dmi/id/product_name", "XPS 13 9310\n"},
                {"proc/cpuinfo", "processor\t: 0\nmodel name\t: 11th Gen Intel(R) Core(TM) i7-1185G7 @ 3.00GHz\n"},
                {"etc/os-release", "PRETTY_NAME='Ubuntu 24.04.1 LTS'\n"},
                {"usr/share/misc/pci.ids", pci_ids}} +
           pci_device("0000:00:02.0", "0x030000", "0x8086", "0x9a49") +
           pci_device("0000:01:00.0", "0x030200", "0x1414", "0x5353"),
       R"x({"appVersion":"0.2.0","graphics":"Intel Corporation TigerLake-LP GT2 [Iris Xe Graphics]",)x"
       R"x("manufacturer":"Dell Inc.","memory":"16 GB","model":"XPS 13 9310","osVersion":"Ubuntu 24.04.1 LTS",)x"
       R"x("processor":"11th Gen Intel(R) Core(TM) i7-1185G7 @ 3.00GHz","runtime":"headless"})x"},
      {"firmware placeholders, no processor name, four adapters and the database under hwdata",
       FakeRoot{{"sys/class/dmi/id/sys_vendor", "To be filled by O.E.M.\n"},
                {"sys/class/dmi/id/product_name", "  TO BE FILLED BY O.E.M.  \n"},
                {"proc/cpuinfo", "processor\t: 0\nBogoMIPS\t: 108.00\nCPU implementer\t: 0x41\n"},
                {"etc/os-release", debian_release},
                {"usr/share/hwdata/pci.ids", pci_ids}} +
           pci_device("0000:00:02.0", "0x030000", "0x8086", "0x9bc4") +
           pci_device("0000:01:00.0", "0x030000", "0x10de", "0x1f99") +
           pci_device("0000:02:00.0", "0x038000", "0x10de", "0x2fff") +
           pci_device("0000:03:00.0", "0x030000", "0x1ded", "0x0001"),
       R"x({"appVersion":"0.2.0","graphics":"Device 1ded:0001 · Intel Corporation CometLake-H GT2 [UHD Graphics] · )x"
       R"x(NVIDIA Corporation Device 2fff","manufacturer":"","memory":"16 GB",)x"
       R"x("model":"Windows-PC","osVersion":"Debian GNU/Linux 12 (bookworm)","processor":"","runtime":"headless"})x"},
      {"no /etc/os-release: the one in /usr/lib, without PRETTY_NAME",
       FakeRoot{{"usr/lib/os-release", "NAME=\"Fedora Linux\"\nVERSION=\"39 (Workstation Edition)\"\nID=fedora\n"}},
       R"x({"appVersion":"0.2.0","graphics":"","manufacturer":"","memory":"16 GB","model":"Windows-PC",)x"
       R"x("osVersion":"Fedora Linux 39 (Workstation Edition)","processor":"","runtime":"headless"})x"},
      {"nothing readable", FakeRoot{},
       R"x({"appVersion":"0.2.0","graphics":"","manufacturer":"","memory":"16 GB","model":"Windows-PC",)x"
       R"x("osVersion":"Windows","processor":"","runtime":"headless"})x"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, root0, root1 and so on, so files of one machine cannot
    // leak into the next.
    headless::set_device_root(make_root(dir.path / ("root" + std::to_string(n++)), c.files));
    const Json record = build_app_information(app, {});
    // Comparing the dumped text also fixes the order of the keys and that unknown values are empty
    // strings, not missing ones.
    EXPECT_EQ(dump_json(record["device"]), c.record);
  }
}

// The product state reads this machine; the record keeps its eight keys in their order.
TEST_F(DiagnosticsRoutes, TheDeviceRecordOfThisMachine) {
  assemble_diagnostics(app);
  headless::set_total_physical_memory(platform::xdg::read_total_memory("/proc/meminfo"));
  headless::set_device_root(fs::path("/"));
  const Json device = build_app_information(app, {})["device"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : device.items()) {
    keys.push_back(key);
    EXPECT_TRUE(value.is_string()) << key;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"appVersion", "graphics", "manufacturer", "memory", "model", "osVersion",
                                            "processor", "runtime"}));
  // "Windows" is the fallback when no os-release can be read, as the last fake machine shows.
  EXPECT_NE(device["osVersion"], "Windows") << "every Debian machine has an os-release";
  // The values differ between machines, so they are put into the test report instead of being
  // compared.
  RecordProperty("device", dump_json(device));
}

// Navigations and tab saves hand their writes to the file writer and go on; the exit hook marks the
// session clean, writes what still waits and ends the writer's thread.
TEST_F(DiagnosticsRoutes, TheExitHookWritesWhatWaitsAndEndsTheFileWriter) {
  ASSERT_TRUE(init_diagnostics(diagnostics,
                               LogFolderInputs{{}, {}, [&]() -> std::expected<fs::path, qv::Error> { return dir.path; }}));
  if (!app.tabs) app.tabs = new_windows_tabs_state();
  HeldWriter held;
  // The held options stop the writer inside a write until release() is called, which makes the
  // state "queued but not written" last long enough to check.
  assemble_file_writer(app, held.options());
  route("/windows-app/native/diagnostics/session/?path=%2Feins%2F");
  // Waiting here makes sure that the first write has been taken up, so the two saves that follow
  // really queue behind it.
  EXPECT_TRUE(held.wait_until_entered());
  route("/windows-app/native/diagnostics/session/?path=%2Fzwei%2F");
  save_tabs_session(app);
  EXPECT_TRUE(errors().empty());
  // The file still has the "/" from before the two navigations; neither "/eins/" nor "/zwei/" has
  // been written.
  EXPECT_EQ(decode_session_state(*read_file(logs / "QuenToriva-session.json"))->last_path, "/");
  EXPECT_FALSE(fs::exists(dir.path / "quentoriva-settings.json"));

  // The release must come before the exit: the hook joins the writer's thread, which could not end
  // while it is held.
  held.release();
  install_exit_hook(app);
  platform::exit_app(0);
  EXPECT_EQ(platform::run_event_loop(), 0);
  // A clean session is marked by the absence of its file, so the queued session writes must not
  // bring it back.
  EXPECT_FALSE(fs::exists(logs / "QuenToriva-session.json"));
  EXPECT_FALSE(app.file_writer->thread.joinable()) << "the writer's thread was not joined";
  // A missing file becomes an empty text, which does not parse, so the assertion below fails
  // cleanly instead of an empty optional being read.
  const auto settings = parse_json_strict(read_file(dir.path / "quentoriva-settings.json").value_or(""));
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->at("windows_tabs_session_v1").at("activeId"), "main");
  EXPECT_TRUE(errors().empty());
}

}  // namespace
