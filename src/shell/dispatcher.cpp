#include "shell/dispatcher.hpp"

#include <string_view>

#include "base/url.hpp"
#include "shell/bridge_addresses.hpp"

namespace qv {
namespace {

using platform::FrameKind;
using platform::NavigationRequest;

// A matched route runs only for the top frame (or, when the engine cannot tell, for a route that
// guards itself) and only while the requesting web view shows a service page.
bool may_run(const Route& route, const NavigationRequest& request) {
  switch (request.frame) {
    case FrameKind::top:
      break;
    case FrameKind::sub:
      return false;
    case FrameKind::unknown:
      if (!route.any_frame) return false;
      break;
  }
  const std::optional<std::string> shown = platform::webview_url(request.webview);
  if (!shown) return false;
  const auto parsed = parse_url(*shown);
  return parsed && is_service_url(*parsed);
}

bool open_instead(const Url& url) {
  (void)platform::open_url(url);  // a failure leaves no trace; cancelled either way
  return false;
}

// An address that is no route. A subframe never opens anything outside; an https address whose
// frame is not known yet is left to the engine, which asks again once it knows the frame.
bool fallback(const NavigationRequest& request) {
  const Url& url = request.url;
  const std::string_view scheme = url.scheme;
  if (scheme == "file") return false;
  if (request.frame == FrameKind::sub) return true;
  if (scheme == "https") {
    if (is_service_url(url) || request.frame == FrameKind::unknown) return true;
    return open_instead(url);
  }
  // Plain http cannot load in a frame of the https service page, so it is a top-level navigation,
  // and letting it through would send the request in clear before it is judged.
  if (scheme == "http" || scheme == "mailto" || scheme == "tel") return open_instead(url);
  return true;
}

}  // namespace

bool handle_native_navigation(App& app, const NavigationRequest& request) {
  for (const Route& route : app.routes) {
    if (!route.matches(request.url)) continue;
    if (may_run(route, request)) route.handle(app, RouteCall{request.url, request.webview});
    return false;
  }
  return fallback(request);
}

platform::NavigationHandler main_webview_on_navigation(App& app) {
  return [&app](const NavigationRequest& request) { return handle_native_navigation(app, request); };
}

}  // namespace qv
