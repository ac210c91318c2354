/*
 * Times the decision on a top-frame navigation for a bridge address, which is expected to give
 * false, and for an ordinary page address, which is expected to give true. Both go through one
 * shared headless application and one helper that checks the verdict before timing it. The last
 * benchmark needs no application and times only the lookup of one query value.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "addresses.hpp"
#include "app/routes.hpp"
#include "build_settings.hpp"
#include "platform/headless/control.hpp"
#include "platform/event_loop.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "shell/app.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/dispatcher.hpp"

namespace {

using qv::bench::bridge_address;
using qv::bench::page_address;

// A headless desktop whose main web view shows a service page.
qv::App& bench_app() {
  // Built on the first call and shared by later ones. The pointer is never deleted, so no
  // destructor of the application runs at exit.
  static qv::App* app = [] {
    qv::platform::headless::reset();
    if (!qv::platform::init_app()) std::abort();
    auto* made = new qv::App;
    made->routes = qv::bridge_route_table();  // the program's table; its handlers do nothing yet
    qv::platform::WindowSpec window;
    window.label = "main";
    qv::platform::WebViewSpec webview;
    webview.label = "main";
    webview.url = page_address;
    if (!qv::platform::create_window(window, std::move(webview))) std::abort();
    qv::platform::headless::run_pending_tasks();
    // The decision alone: the test double's call log would grow with every iteration.
    qv::platform::headless::set_recording(false);
    return made;
  }();
  return *app;
}

void decide(benchmark::State& state, const std::string& address, bool expected) {
  qv::App& app = bench_app();
  const auto url = qv::parse_url(address);
  const qv::platform::NavigationRequest request{"main", *url, address, qv::platform::FrameKind::top};
  // One untimed call checks the verdict. After SkipWithError the loop runs no iterations, so a
  // wrong decision is reported as an error and not as a time.
  if (qv::handle_native_navigation(app, request) != expected) state.SkipWithError("unexpected verdict");
  for (auto _ : state) benchmark::DoNotOptimize(qv::handle_native_navigation(app, request));
}

void BM_DispatchBridgeAddress(benchmark::State& state) { decide(state, bridge_address, false); }
BENCHMARK(BM_DispatchBridgeAddress);

void BM_DispatchPageAddress(benchmark::State& state) { decide(state, page_address, true); }
BENCHMARK(BM_DispatchPageAddress);

void BM_QueryValueOnBridgeAddress(benchmark::State& state) {
  const auto url = qv::parse_url(bridge_address);
  for (auto _ : state) benchmark::DoNotOptimize(qv::query_value(*url, "url"));
}
BENCHMARK(BM_QueryValueOnBridgeAddress);

}  // namespace
