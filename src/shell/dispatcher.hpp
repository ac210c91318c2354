// The navigation decision of the main and child web views: bridge routes are run and cancelled,
// foreign web, mail and telephone addresses of the top frame (or of the user's click) go to the
// default browser, the rest is judged by scheme.
#pragma once

#include "platform/webviews.hpp"
#include "shell/app.hpp"

namespace qv {

// True lets the navigation proceed. Main thread. Until a route matches it allocates nothing and
// touches no state.
// A matched route is always cancelled; it runs only for the top frame (frame unknown: only when the
// route is marked any_frame), never for a question asked at the response, and only while the
// requesting web view shows a service page. For an address that is no route:
// - one whose query carries the bridge secret's key is cancelled and never opened;
// - `file:` is cancelled;
// - a subframe's navigation is allowed and nothing is opened;
// - https: a service address is allowed; a foreign one of the top frame is cancelled and opened; of
//   an unknown frame it is allowed, and the backend asks again as top at the response;
// - http, mailto, tel: cancelled; opened only for the top frame or when the engine reports a user
//   gesture;
// - anything else is allowed.
bool handle_native_navigation(App& app, const platform::NavigationRequest& request);

// Whether the query of `url` has the bridge secret's key (form-decoded), whatever its value. No
// allocation.
bool carries_bridge_secret_key(const Url& url);

// The main web view's navigation handler; `app` must outlive the web view.
platform::NavigationHandler main_webview_on_navigation(App& app);

}  // namespace qv
