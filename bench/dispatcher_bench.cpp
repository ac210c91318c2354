#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "addresses.hpp"
#include "build_settings.hpp"
#include "platform/headless/control.hpp"
#include "platform/platform.hpp"
#include "shell/app.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/dispatcher.hpp"

namespace {

using qv::bench::bridge_address;
using qv::bench::page_address;

void ignore(qv::App&, const qv::RouteCall&) {}

template <const std::string_view& Path>
bool path_is(const qv::Url& url) {
  return qv::is_service_route(url, Path);
}

// The full route table, in its order, with handlers that do nothing.
namespace r = qv::route_path;
constexpr qv::Route table[] = {
    {path_is<r::tabs_open>, ignore},         {path_is<r::tabs_activate>, ignore},
    {path_is<r::tabs_close>, ignore},        {path_is<r::tabs_state>, ignore},
    {path_is<r::tabs_navigate>, ignore},     {path_is<r::tabs_history>, ignore},
    {path_is<r::tab_profile_menu>, ignore},  {path_is<r::document_open>, ignore},
    {path_is<r::external_open>, ignore},     {path_is<r::status_connection>, ignore},
    {path_is<r::status_progress>, ignore},   {qv::is_performance_log_url, ignore},
    {qv::is_diagnostics_bridge_url, ignore}, {qv::is_system_settings_url, ignore},
    {qv::is_window_bridge_url, ignore},      {path_is<r::push_callback>, ignore, true},
    {path_is<r::push_clear>, ignore},        {qv::is_passkey_start_url, ignore},
};

// A headless desktop whose main web view shows a service page.
qv::App& bench_app() {
  static qv::App* app = [] {
    qv::platform::headless::reset();
    if (!qv::platform::init_app()) std::abort();
    auto* made = new qv::App;
    made->routes = table;
    qv::platform::WindowSpec window;
    window.label = "main";
    qv::platform::WebViewSpec webview;
    webview.label = "main";
    webview.url = page_address;
    if (!qv::platform::create_window(window, std::move(webview))) std::abort();
    qv::platform::headless::run_pending_tasks();
    return made;
  }();
  return *app;
}

void decide(benchmark::State& state, const std::string& address, bool expected) {
  qv::App& app = bench_app();
  const auto url = qv::parse_url(address);
  const qv::platform::NavigationRequest request{"main", *url, address, qv::platform::FrameKind::top};
  if (qv::handle_native_navigation(app, request) != expected) state.SkipWithError("unexpected verdict");
  for (auto _ : state) benchmark::DoNotOptimize(qv::handle_native_navigation(app, request));
  qv::platform::headless::clear_records();  // the backend records every webview_url call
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
