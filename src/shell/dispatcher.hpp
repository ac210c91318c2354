// The navigation decision of the main and child web views: bridge routes are run and cancelled,
// foreign web, mail and telephone addresses go to the default browser, the rest is judged by scheme.
#pragma once

#include "platform/platform.hpp"
#include "shell/app.hpp"

namespace qv {

// True lets the navigation proceed. Main thread. Until a route matches it allocates nothing and
// touches no state.
// A matched route is always cancelled; it runs only for the top frame (frame unknown: only when the
// route is marked any_frame) and only while the requesting web view shows a service page. For an
// address that is no route: `file:` is cancelled; a subframe's navigation is allowed and nothing is
// opened; an https address of an unknown frame is allowed, and the backend asks again once it knows
// the frame (at the response), where a top-level foreign address is cancelled and opened.
bool handle_native_navigation(App& app, const platform::NavigationRequest& request);

// The main web view's navigation handler; `app` must outlive the web view.
platform::NavigationHandler main_webview_on_navigation(App& app);

}  // namespace qv
