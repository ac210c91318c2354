#include "shell/dispatcher.hpp"

#include <algorithm>
#include <string_view>

#include "base/url.hpp"
#include "platform/opener.hpp"
#include "platform/webviews.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/init_script.hpp"

namespace qv {
namespace {

using platform::FrameKind;
using platform::NavigationRequest;

// A matched route runs only for the top frame (or, when the engine cannot tell, for a route that
// guards itself), never at the response, and only while the requesting web view shows a service page.
bool may_run(const Route& route, const NavigationRequest& request) {
  if (request.at_response) return false;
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

// An address that is no route. Only the top frame's navigation, or one the user made, opens anything
// outside; a subframe never does. An https address whose frame is not known yet is left to the
// engine, which asks again at the response once it knows the frame. An address with the bridge
// secret's key is never let out.
bool fallback(const NavigationRequest& request) {
  const Url& url = request.url;
  const std::string_view scheme = url.scheme;
  if (carries_bridge_secret_key(url)) return false;
  if (scheme == "file") return false;
  if (request.frame == FrameKind::sub) return true;
  const bool may_open = request.frame == FrameKind::top || request.user_gesture;
  if (scheme == "https") {
    if (is_service_url(url) || request.frame == FrameKind::unknown) return true;
    return open_instead(url);
  }
  // Plain http cannot load in a frame of the https service page, so it is a top-level navigation,
  // and letting it through would send the request in clear before it is judged.
  if (scheme == "http" || scheme == "mailto" || scheme == "tel") return may_open ? open_instead(url) : false;
  return true;
}

}  // namespace

bool carries_bridge_secret_key(const Url& url) {
  if (!url.query) return false;
  return std::ranges::any_of(query_pairs(*url.query),
                             [](QueryPair pair) { return form_decodes_to(pair.name, bridge_secret_key); });
}

bool handle_native_navigation(App& app, const NavigationRequest& request) {
  for (const Route& route : app.routes) {
    if (!route.matches(request.url)) continue;
    if (may_run(route, request)) route.handle(app, RouteCall{request.url});
    return false;
  }
  return fallback(request);
}

platform::NavigationHandler main_webview_on_navigation(App& app) {
  return [&app](const NavigationRequest& request) { return handle_native_navigation(app, request); };
}

}  // namespace qv
