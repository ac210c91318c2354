// The dispatcher's decision on any address the main web view's page may navigate to, for each frame
// kind, with and without a user gesture, at the action and at the response, on the headless desktop.
// The first byte picks the circumstances, the rest is the address as the engine reports it.
#include <algorithm>
#include <vector>

#include "base/url.hpp"
#include "fuzz_support.hpp"
#include "platform/headless/control.hpp"
#include "platform/event_loop.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/dispatcher.hpp"

namespace {

namespace headless = qv::platform::headless;
using qv::platform::FrameKind;
using qv::fuzz::expect;

constexpr std::string_view service_page = "https://quentoriva.de/kurse/mathematik/";

struct Ran {
  int routes = 0;
  bool any_frame = false;
};
Ran ran;

void record(qv::App&, const qv::RouteCall&) { ++ran.routes; }
void record_any_frame(qv::App&, const qv::RouteCall&) {
  ++ran.routes;
  ran.any_frame = true;
}
bool tabs_open(const qv::Url& url) { return qv::is_service_route(url, qv::route_path::tabs_open); }
bool push_callback(const qv::Url& url) { return qv::is_service_route(url, qv::route_path::push_callback); }

// A few routes of each kind the application's table has.
constexpr qv::Route table[] = {
    {tabs_open, record},
    {qv::is_window_bridge_url, record},
    {qv::is_system_settings_url, record},
    {qv::is_diagnostics_bridge_url, record},
    {qv::is_performance_log_url, record},
    {push_callback, record_any_frame, true},
    {qv::is_passkey_start_url, record},
};

// A fresh desktop per input (its logs grow while it lives) with the main web view on a service page.
void start_desktop(qv::App& app) {
  headless::reset();
  expect(qv::platform::init_app().has_value(), "the headless desktop starts");
  qv::platform::WindowSpec window;
  window.label = "main";
  qv::platform::WebViewSpec webview;
  webview.label = "main";
  webview.url = std::string(service_page);
  webview.on_navigation = qv::main_webview_on_navigation(app);
  expect(qv::platform::create_window(window, std::move(webview)).has_value(), "the main web view opens");
  expect(headless::simulate_page_load("main", service_page).has_value(), "the main web view shows a service page");
  headless::run_pending_tasks();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static qv::App app;
  app.routes = table;
  start_desktop(app);
  const FrameKind frame = std::array{FrameKind::top, FrameKind::sub, FrameKind::unknown}[data[0] % 3];
  const headless::NavigationDetails details{.user_gesture = (data[0] & 0x4) != 0, .at_response = (data[0] & 0x8) != 0};
  const std::string_view raw = qv::fuzz::bytes(data + 1, size - 1);

  ran = {};
  const auto verdict = headless::simulate_navigation("main", raw, frame, std::nullopt, details);
  headless::run_pending_tasks();
  const std::size_t opened_now = headless::opened_urls().size();

  expect(ran.routes <= 1, "at most one route runs");
  if (ran.routes == 1) {
    expect(!details.at_response, "no route runs at the response");
    expect(frame == FrameKind::top || (frame == FrameKind::unknown && ran.any_frame),
           "a route runs only for the top frame, or an unknown one when it guards itself");
    expect(verdict && !*verdict, "a route's navigation is cancelled");
  }
  const auto url = qv::parse_url(raw);
  if (opened_now > 0) {
    expect(opened_now == 1, "at most one address is opened");
    expect(url.has_value(), "only an address is opened");
    expect(!qv::carries_bridge_secret_key(*url), "an address with the bridge key is never opened");
    expect(frame != FrameKind::sub, "a subframe opens nothing");
    expect(frame == FrameKind::top || details.user_gesture, "only the top frame or the user's click opens");
    const std::string_view scheme = url->scheme;
    expect(scheme == "http" || scheme == "mailto" || scheme == "tel" || (scheme == "https" && !qv::is_service_url(*url)),
           "only foreign web, mail and telephone addresses are opened");
    expect(verdict && !*verdict, "an opened address is cancelled in the web view");
  }
  if (url && (url->scheme == "file" || qv::carries_bridge_secret_key(*url))) {
    expect(verdict && !*verdict, "file addresses and addresses with the bridge key never load");
  }
  return 0;
}
