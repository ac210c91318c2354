// The main thread's longest stall while it drives 200 navigations (each reports the page's path to
// the session file) and 200 tab activations (each saves the tab session), with the files in a folder
// on the disk. The argument is how long the file writer is held before each write, in milliseconds
// (a slow disk); -1: no writer, every write runs on the main thread. The exit's flush is counted
// apart.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "addresses.hpp"
#include "base/background_writer.hpp"
#include "diagnostics/context.hpp"
#include "diagnostics/init.hpp"
#include "diagnostics/session_file.hpp"
#include "platform/headless/control.hpp"
#include "platform/event_loop.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "shell/app.hpp"
#include "tabs/tab_activation.hpp"
#include "tabs/tabs_session.hpp"
#include "tabs/tabs_state.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int steps = 200;
constexpr std::string_view child = "tab-00000000000000000000000000000001";

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The writer, held `hold_ms` before each write.
void attach_writer(qv::App& app, qv::DiagnosticsContext& context, int hold_ms) {
  qv::BackgroundWriterOptions options;
  if (hold_ms > 0) {
    options.before_write = [hold_ms](std::string_view) {
      std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    };
  }
  app.file_writer = std::make_unique<qv::BackgroundWriter>(std::move(options));
  context.file_writer = app.file_writer.get();
}

void finish(qv::App& app) {
  if (app.file_writer) qv::finish_writes(*app.file_writer);
}

void BM_MainThreadStallPerFileWrite(benchmark::State& state) {
  const int hold_ms = static_cast<int>(state.range(0));
  // On the disk (not a memory file system), so each fsync is real.
  const fs::path folder = fs::current_path() / ("qv-file-writes-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (auto _ : state) {
    qv::platform::headless::reset();
    if (!qv::platform::init_app()) std::abort();
    qv::platform::headless::set_recording(false);
    qv::App app;
    qv::DiagnosticsContext context;
    qv::LogFolderInputs inputs;
    inputs.local_data_folder = [&]() -> std::expected<fs::path, qv::Error> { return folder; };
    if (!qv::init_diagnostics(context, inputs)) std::abort();
    app.diagnostics = &context;
    qv::open_settings_store(app.settings, folder);
    app.tabs = qv::new_windows_tabs_state();
    qv::platform::WindowSpec window;
    window.label = "main";
    qv::platform::WebViewSpec webview;
    webview.label = "main";
    webview.url = qv::bench::service + "/";
    if (!qv::platform::create_window(window, std::move(webview))) std::abort();
    app.tabs->tabs.change([](qv::TabList& tabs) {
      tabs.push_back({std::string(child), "Kurs", qv::bench::service + "/kurs/1/", false});
    });
    if (!qv::ensure_tab_webview(app, child)) std::abort();
    while (qv::running_tab_loaders() != 0) std::this_thread::yield();
    qv::platform::headless::run_pending_tasks();
    if (hold_ms >= 0) attach_writer(app, context, hold_ms);

    double longest_navigation = 0, longest_activation = 0;
    for (int i = 0; i < steps; ++i) {
      const auto start = Clock::now();
      (void)qv::update_session_path(context, "/kurs/" + std::to_string(i) + "/");
      const auto navigated = Clock::now();
      (void)qv::activate_tab(app, i % 2 == 0 ? child : std::string_view("main"));
      const auto activated = Clock::now();
      longest_navigation = std::max(longest_navigation, ms_between(start, navigated));
      longest_activation = std::max(longest_activation, ms_between(navigated, activated));
      qv::platform::headless::run_pending_tasks();
    }
    const auto exiting = Clock::now();
    qv::mark_session_clean(context);
    finish(app);
    state.counters["longest_navigation_ms"] = longest_navigation;
    state.counters["longest_activation_ms"] = longest_activation;
    state.counters["exit_ms"] = ms_between(exiting, Clock::now());
    qv::platform::headless::reset();
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_MainThreadStallPerFileWrite)->Arg(-1)->Arg(0)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
