// The diagnostics routes, the confirmation dialog and the connection-status route on the headless
// desktop.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/connection_status.hpp"
#include "app/diagnostics_wiring.hpp"
#include "app/exit_sequence.hpp"
#include "app_fixture.hpp"
#include "diagnostics/context.hpp"
#include "diagnostics/init.hpp"
#include "diagnostics/session_file.hpp"
#include "diagnostics/routes.hpp"
#include "platform/dialogs.hpp"
#include "platform/event_loop.hpp"
#include "platform/headless/diagnostics_control.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "push/context.hpp"
#include "shell/bridge_addresses.hpp"
#include "support/held_writer.hpp"
#include "tabs/tabs_session.hpp"
#include "tabs/tabs_state.hpp"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::test;

namespace {

struct DiagnosticsRoutes : AppFixture {
  DiagnosticsContext diagnostics;
  fs::path logs;

  void SetUp() override {
    AppFixture::SetUp();
    logs = dir.path / "logs";
    fs::create_directories(logs);
    diagnostics.set_log_directory(logs);
    app.diagnostics = &diagnostics;
    app.resolve_source_tab = [](App&, const Url& url) {
      const auto tab = query_value(url, "sourceTab");
      return tab && platform::webview_exists(*tab) ? *tab : std::string("main");
    };
    platform::WindowSpec window;
    window.label = "main";
    platform::WebViewSpec view;
    view.label = "main";
    view.url = service("/");
    ASSERT_TRUE(platform::create_window(window, std::move(view)));
  }

  void route(const std::string& path) {
    const auto url = parse_url(service(path));
    ASSERT_TRUE(url);
    run_diagnostics_route(app, RouteCall{*url});
  }

  std::vector<std::string> scripts() { return headless::evaluations("main"); }
};

TEST_F(DiagnosticsRoutes, StatusOfAnEmptyFolder) {
  route("/windows-app/native/diagnostics/status/");
  ASSERT_EQ(scripts().size(), 1u);
  EXPECT_NE(scripts()[0].find(R"("fileCount":0,"totalBytes":0,"crashReportCount":0,"lastCrashAtUnixMs":null,"previousSessionUnexpected":false)"),
            std::string::npos)
      << scripts()[0];
}

TEST_F(DiagnosticsRoutes, StatusCountsLinesSizesAndSkipsOtherFiles) {
  write_file(logs / "QuenToriva-crash.log", "{}\r\n\r\n  \n{}\n");
  write_file(logs / "QuenToriva-crash.1.log", "{}\n\xff\xfe\n");  // not UTF-8: size and time only
  write_file(logs / "QuenToriva-performance.log", "{}\n");
  write_file(logs / "QuenToriva-crash.log.bak", "{}\n");
  write_file(logs / "QuenToriva-session.json", "{}");
  route("/windows-app/native/diagnostics/status/");
  ASSERT_EQ(scripts().size(), 1u);
  const std::string script = scripts()[0];
  EXPECT_NE(script.find(R"("fileCount":3,"totalBytes":21,"crashReportCount":2,"lastCrashAtUnixMs":)"), std::string::npos) << script;
  EXPECT_EQ(script.find("\"lastCrashAtUnixMs\":null"), std::string::npos);
}

TEST_F(DiagnosticsRoutes, ClearDeletesOnlyDiagnosticsFilesAndAnswersStatusThenResult) {
  write_file(logs / "QuenToriva-crash.log", "{}\n");
  write_file(logs / "QuenToriva-performance.2.log", "{}\n");
  write_file(logs / "QuenToriva-session.json", "{}");
  route("/windows-app/native/diagnostics/clear/");
  EXPECT_FALSE(fs::exists(logs / "QuenToriva-crash.log"));
  EXPECT_TRUE(fs::exists(logs / "QuenToriva-session.json"));
  ASSERT_EQ(scripts().size(), 2u);
  EXPECT_NE(scripts()[0].find("__quentorivaApplyWindowsDiagnosticsStatus"), std::string::npos);
  EXPECT_NE(scripts()[1].find(R"({"message":"2 lokale Diagnosedatei(en) wurden gelöscht.","success":true})"), std::string::npos);
}

TEST_F(DiagnosticsRoutes, AFolderInTheWayFailsTheClear) {
  fs::create_directories(logs / "QuenToriva-crash.9.log");
  route("/windows-app/native/diagnostics/clear/");
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_TRUE(errors()[0].starts_with("QuenToriva Windows-Diagnose: Die Diagnosedatei QuenToriva-crash.9.log konnte nicht gelöscht werden: "));
  ASSERT_EQ(scripts().size(), 1u);
  EXPECT_NE(scripts()[0].find("\"success\":false"), std::string::npos);
}

TEST_F(DiagnosticsRoutes, ConfirmDeletesAndCancelDoesNothing) {
  write_file(logs / "QuenToriva-crash.log", "{}\n");
  route("/windows-app/native/diagnostics/clear-confirm/");
  route("/windows-app/native/diagnostics/clear-confirm/");
  ASSERT_EQ(headless::open_dialogs().size(), 2u);  // one dialog per request
  const auto dialog = headless::open_dialogs()[0];
  EXPECT_EQ(dialog.title, "Lokale Diagnoseprotokolle löschen");
  EXPECT_TRUE(dialog.warning);
  EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"Löschen", "Abbrechen"}));

  ASSERT_TRUE(headless::answer_dialog({platform::DialogAnswer::Kind::button, "Abbrechen"}));
  headless::run_pending_tasks();
  EXPECT_TRUE(fs::exists(logs / "QuenToriva-crash.log"));
  EXPECT_TRUE(scripts().empty());

  ASSERT_TRUE(headless::answer_dialog({platform::DialogAnswer::Kind::button, "Löschen"}));
  headless::run_pending_tasks();
  EXPECT_FALSE(fs::exists(logs / "QuenToriva-crash.log"));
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
  platform::add_child_webview("main", std::move(view), bounds, [&](platform::Result r) { added = r.has_value(); });
  headless::run_pending_tasks();
  ASSERT_TRUE(added);
  write_file(logs / "QuenToriva-crash.log", "{}\n");
  route("/windows-app/native/diagnostics/clear-confirm/?sourceTab=" + tab);
  ASSERT_TRUE(platform::webview_close(tab));
  ASSERT_TRUE(headless::answer_dialog({platform::DialogAnswer::Kind::button, "Löschen"}));
  headless::run_pending_tasks();
  EXPECT_FALSE(fs::exists(logs / "QuenToriva-crash.log"));
  EXPECT_TRUE(scripts().empty());
}

TEST_F(DiagnosticsRoutes, SessionAndReportRoutesAnswerNothingOnSuccess) {
  ASSERT_TRUE(init_diagnostics(diagnostics,
                               LogFolderInputs{{}, {}, [&]() -> std::expected<fs::path, qv::Error> { return dir.path; }}));
  route("/windows-app/native/diagnostics/session/?path=%2Faufgaben%2F%3Ftoken%3Dx");
  route("/windows-app/native/diagnostics/report/?payload=%7B%22password%22%3A1%2C%22m%22%3A2%7D");
  EXPECT_TRUE(scripts().empty());
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(decode_session_state(*read_file(logs / "QuenToriva-session.json"))->last_path, "/aufgaben/");
  const auto crash = *read_file(logs / "QuenToriva-crash.log");
  EXPECT_EQ(crash.find("password"), std::string::npos);
  route("/windows-app/native/diagnostics/report/?payload=%5B%5D");
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0], "QuenToriva Windows-Diagnose: Der QuenToriva-Crashbericht muss ein JSON-Objekt sein.");
}

TEST_F(DiagnosticsRoutes, OpenFolderBeforeTheFolderExistsFails) {
  DiagnosticsContext none;
  app.diagnostics = &none;
  route("/windows-app/native/diagnostics/open-folder/");
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0], "QuenToriva Windows-Diagnose: Das QuenToriva-Diagnoseverzeichnis wurde noch nicht initialisiert.");
}

TEST_F(DiagnosticsRoutes, ConnectionStatusWritesTheTrayLineAndAnswersBothViews) {
  auto items = std::make_shared<TrayStatusMenuItems>();
  app.push_context->tray_items.change([&](auto& held) { held = items; });
  fs::create_directories(dir.path / "net" / "proc" / "net");
  fs::create_directories(dir.path / "net" / "sys" / "class" / "net" / "wlan0" / "wireless");
  write_file(dir.path / "net" / "proc" / "net" / "route",
             "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
             "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\n");
  write_file(dir.path / "net" / "proc" / "net" / "wireless",
             "Inter-| sta-|   Quality        |\n face | tus | link level noise |\nwlan0: 0000   50.  -60.  -256\n");
  write_file(dir.path / "net" / "sys" / "class" / "net" / "wlan0" / "operstate", "up\n");
  headless::set_network_root(dir.path / "net");

  const auto url = parse_url(service("/windows-app/native/status/connection/?quality=good&serverRtt=35"));
  handle_connection_status(app, RouteCall{*url});
  EXPECT_EQ(items->lines.snapshot_or({}).connection, "Verbindung: WLAN: Gut · 35 ms · Signal 4/5");
  ASSERT_EQ(scripts().size(), 2u);
  EXPECT_NE(scripts()[0].find(R"({"connected":true,"connectionType":"wifi","connectivity":"internet","signalBars":4)"),
            std::string::npos);
  EXPECT_NE(scripts()[1].find("quentoriva:windows-connection-summary"), std::string::npos);

  const auto ignored = parse_url(service("/windows-app/native/status/connection/?quality=GOOD"));
  handle_connection_status(app, RouteCall{*ignored});
  EXPECT_EQ(scripts().size(), 2u);
}

TEST_F(DiagnosticsRoutes, TheApplicationRecordCarriesTheDeviceWithLinuxFallbacks) {
  assemble_diagnostics(app);
  headless::set_total_physical_memory(17179869184ull);
  const Json device = app.collect_device_information();
  EXPECT_EQ(device["model"], "Windows-PC");  // no registry tool on Linux
  EXPECT_EQ(device["osVersion"], "Windows");
  EXPECT_EQ(device["memory"], "16 GB");
  EXPECT_EQ(device["runtime"], "headless");
  EXPECT_EQ(device.size(), 8u);
}

// Navigations and tab saves hand their writes to the file writer and go on; the exit hook marks the
// session clean, writes what still waits and ends the writer's thread.
TEST_F(DiagnosticsRoutes, TheExitHookWritesWhatWaitsAndEndsTheFileWriter) {
  ASSERT_TRUE(init_diagnostics(diagnostics,
                               LogFolderInputs{{}, {}, [&]() -> std::expected<fs::path, qv::Error> { return dir.path; }}));
  if (!app.tabs) app.tabs = new_windows_tabs_state();
  HeldWriter held;
  assemble_file_writer(app, held.options());
  route("/windows-app/native/diagnostics/session/?path=%2Feins%2F");
  EXPECT_TRUE(held.wait_until_entered());
  route("/windows-app/native/diagnostics/session/?path=%2Fzwei%2F");
  save_tabs_session(app);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(decode_session_state(*read_file(logs / "QuenToriva-session.json"))->last_path, "/");
  EXPECT_FALSE(fs::exists(dir.path / "quentoriva-settings.json"));

  held.release();
  install_exit_hook(app);
  platform::exit_app(0);
  EXPECT_EQ(platform::run_event_loop(), 0);
  EXPECT_FALSE(fs::exists(logs / "QuenToriva-session.json"));
  EXPECT_FALSE(app.file_writer->thread.joinable()) << "the writer's thread was not joined";
  const auto settings = parse_json_strict(read_file(dir.path / "quentoriva-settings.json").value_or(""));
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->at("windows_tabs_session_v1").at("activeId"), "main");
  EXPECT_TRUE(errors().empty());
}

}  // namespace
