// The navigation decision. WebKitGTK asks about a navigation before it knows the frame: the
// navigation action comes for the top frame and every iframe alike. A navigation is reported as
// FrameKind::top there only when its address carries the run's secret (which only the top frame's
// initialisation script holds), else as unknown, with the engine's user-gesture flag. The response
// of the top frame's main resource (after any redirect), or its failure, is asked about again as top
// at the response, except for the address the shell itself approved; an iframe's response loads as
// it likes.
#include "base/thread.hpp"
#include "platform/gtk/internal.hpp"

namespace qv::platform::gtk {

// What the decision keeps of the shell's own navigations in a web view.
struct Navigation {
  // The address the shell has let the top frame load (navigate, first address): not asked again at
  // its navigation action nor at its response; kept until its response, commit or failure.
  std::optional<std::string> approved;
  // The shell's navigation until it commits, and how often it was started again.
  std::optional<std::string> shell_target;
  int shell_restarts = 0;
};

bool carries_secret(const Url& url) { return front::carries_bridge_secret(url); }

// Asks the handler; an address that does not parse is never allowed.
bool ask(View& view, const Url& url, std::string_view raw, FrameKind frame, bool user_gesture, bool at_response) {
  const auto handler = view.on_navigation;
  if (!handler || !*handler) return true;
  bool allowed = false;
  const std::string label = view.label;
  run_guarded("Navigationsentscheidung", [&] {
    allowed = (*handler)(NavigationRequest{label, url, raw, frame, user_gesture, at_response});
  });
  return allowed;
}

// The first question about an address the page (or an iframe, or the user) navigates to. The frame
// is known to be the top one only by the run's secret.
bool decide_action(View& view, const char* uri, bool user_gesture) {
  const std::string raw = uri ? uri : "";
  const auto url = parse_url(raw);
  if (!url) return false;
  return ask(view, *url, raw, carries_secret(*url) ? FrameKind::top : FrameKind::unknown, user_gesture);
}

// A new window would hold a top-level document, which the shell never makes: a bridge request with
// the secret is asked as usual, the user's request as a top-level document that is no bridge request,
// any other as an unknown frame's (which opens nothing). The window is never made.
void decide_new_window(View& view, const char* uri, bool user_gesture) {
  const std::string raw = uri ? uri : "";
  const auto url = parse_url(raw);
  if (!url) return;
  if (carries_secret(*url)) {
    (void)ask(view, *url, raw, FrameKind::top, user_gesture);
  } else if (user_gesture) {
    (void)ask(view, *url, raw, FrameKind::top, true, true);
  } else {
    (void)ask(view, *url, raw, FrameKind::unknown);
  }
}

// The second question, once the engine knows the address loads (or failed to load) the top frame:
// asked for every address but the one the shell itself approved, which this answer ends.
bool decide_top_level(View& view, const char* uri) {
  const std::string raw = uri ? uri : "";
  const bool approved = view.navigation->approved && *view.navigation->approved == raw;
  view.navigation->approved.reset();
  if (approved) return true;
  const auto url = parse_url(raw);
  if (!url) return false;
  return ask(view, *url, raw, FrameKind::top, false, true);
}

// The engine drops a navigation still waiting to start when the old page begins another one, even
// one that is then ignored (a bridge request): the shell's navigation is started again once the
// engine has settled, a few times at most.
constexpr int max_shell_restarts = 3;

gboolean restart_shell_navigation(gpointer data) {
  View* view = find_view(*static_cast<const std::string*>(data));
  if (!view || !view->navigation->shell_target || webkit_web_view_is_loading(view->webview)) return G_SOURCE_REMOVE;
  if (view->navigation->shell_restarts >= max_shell_restarts) {
    if (view->navigation->approved == view->navigation->shell_target) view->navigation->approved.reset();
    view->navigation->shell_target.reset();
    return G_SOURCE_REMOVE;
  }
  ++view->navigation->shell_restarts;
  view->navigation->approved = view->navigation->shell_target;
  webkit_web_view_load_uri(view->webview, view->navigation->shell_target->c_str());
  return G_SOURCE_REMOVE;
}

void check_shell_navigation(const View& view) {
  if (!view.navigation->shell_target) return;
  g_timeout_add_full(G_PRIORITY_DEFAULT, 250, restart_shell_navigation, new std::string(view.label),
                     [](gpointer data) { delete static_cast<std::string*>(data); });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  View& view = *static_cast<View*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const bool user_gesture = webkit_navigation_action_is_user_gesture(action);
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        decide_new_window(view, uri, user_gesture);
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // The shell's own address was decided when it was started; it stays approved until its answer.
      if (uri && view.navigation->approved && *view.navigation->approved == uri) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      if (decide_action(view, uri, user_gesture)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
        check_shell_navigation(view);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      // The shell's navigation got its answer: whatever the engine makes of it now (a download, say)
      // is final, never started again.
      if (uri && view.navigation->shell_target && *view.navigation->shell_target == uri) view.navigation->shell_target.reset();
      if (decide_top_level(view, uri)) return FALSE;  // the engine's own handling (show or download)
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// A top-level address that never got a response is judged as top here: an address the shell hands
// elsewhere leaves the page as it was, instead of an error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  View& view = *static_cast<View*>(data);
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    check_shell_navigation(view);
    return FALSE;
  }
  view.navigation->shell_target.reset();  // a real failure: shown as the engine shows it
  return decide_top_level(view, uri) ? FALSE : TRUE;
}

// No web view is ever made for the page: new-window requests are decided and ignored above.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

std::shared_ptr<Navigation> new_navigation() { return std::make_shared<Navigation>(); }

void shell_navigation_started(View& view, const std::string& href) {
  view.navigation->approved = href;
  view.navigation->shell_target = href;
  view.navigation->shell_restarts = 0;
}

void navigation_redirected(View& view) { view.navigation->shell_target.reset(); }

void navigation_committed(View& view, const std::string& url) {
  view.navigation->shell_target.reset();
  if (view.navigation->approved && *view.navigation->approved == url) view.navigation->approved.reset();
}

}  // namespace qv::platform::gtk
