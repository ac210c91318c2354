// The engine's navigation signals, handed to the web view's navigation gate (navigation_gate.hpp),
// whose decisions are applied here.
#include <utility>

#include "base/thread.hpp"
#include "platform/gtk/internal.hpp"
#include "platform/navigation_gate.hpp"

namespace qv::platform::gtk {

// A web view's gate, made at its first event, when the view's label and handler are known.
struct Navigation {
  std::optional<NavigationGate> gate;
  guint check_source = 0;  // the pending look at the shell's navigation
  bool loading_shell = false;  // the shell is handing its navigation to the engine
};

namespace {

using Verdict = NavigationGate::Verdict;

bool carries_secret(const Url& url) { return backend::upcalls().carries_bridge_secret(url); }

// A fault in the handler is the program's fault; without a handler everything goes on.
bool call_handler(const std::shared_ptr<NavigationHandler>& handler, const NavigationRequest& request) {
  if (!handler || !*handler) return true;
  bool allowed = false;
  run_guarded("Navigationsentscheidung", [&] { allowed = (*handler)(request); });
  return allowed;
}

// The view's record, shared: it stays while the handler closes the view during a decision.
std::shared_ptr<Navigation> navigation_of(View& view) {
  if (!view.navigation->gate) {
    view.navigation->gate.emplace(
        view.label,
        [handler = view.on_navigation](const NavigationRequest& request) { return call_handler(handler, request); },
        carries_secret);
  }
  return view.navigation;
}

std::string_view address(const char* uri) { return uri ? uri : ""; }

void check_shell_navigation(const std::string& label);

// The load the engine cancels for it is no drop of the shell's navigation.
void load_shell_navigation(View& view, const std::string& href) {
  const auto navigation = navigation_of(view);
  navigation->loading_shell = true;
  webkit_web_view_load_uri(view.webview, href.c_str());
  navigation->loading_shell = false;
}

gboolean restart_shell_navigation(gpointer data) {
  View* view = find_view(*static_cast<const std::string*>(data));
  if (!view) return G_SOURCE_REMOVE;
  const auto navigation = navigation_of(*view);
  navigation->check_source = 0;
  const auto check = navigation->gate->restart_due(webkit_web_view_is_loading(view->webview));
  if (check.again) check_shell_navigation(view->label);
  if (check.restart) load_shell_navigation(*view, *check.restart);
  return G_SOURCE_REMOVE;
}

// Looks again once the engine has settled whether the shell's navigation was dropped: a while
// after the last event that may have dropped it. The handler may have closed the view meanwhile.
void check_shell_navigation(const std::string& label) {
  View* view = find_view(label);
  if (!view) return;
  Navigation& navigation = *view->navigation;
  if (navigation.check_source) g_source_remove(navigation.check_source);
  navigation.check_source = g_timeout_add_full(G_PRIORITY_DEFAULT, 250, restart_shell_navigation,
                                               new std::string(label),
                                               [](gpointer data) { delete static_cast<std::string*>(data); });
}

// TRUE when the decision is taken here, FALSE for the engine's own handling.
gboolean apply(WebKitPolicyDecision* decision, NavigationGate::Decision decided, const std::string& label) {
  if (decided.check_restart) check_shell_navigation(label);
  switch (decided.verdict) {
    case Verdict::use:
      webkit_policy_decision_use(decision);
      return TRUE;
    case Verdict::ignore:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case Verdict::engine:
      break;
  }
  return FALSE;
}

}  // namespace

bool ask(View& view, const Url& url, std::string_view raw, FrameKind frame, bool user_gesture, bool at_response) {
  const std::string label = view.label;
  return call_handler(view.on_navigation, NavigationRequest{label, url, raw, frame, user_gesture, at_response});
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  View& view = *static_cast<View*>(data);
  const std::string label = view.label;
  const auto navigation = navigation_of(view);
  NavigationGate& gate = *navigation->gate;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const bool user_gesture = webkit_navigation_action_is_user_gesture(action);
      return apply(decision,
                   type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? gate.new_window(address(uri), user_gesture)
                                                                          : gate.action(address(uri), user_gesture),
                   label);
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      return apply(decision,
                   gate.response(address(uri), webkit_response_policy_decision_is_main_frame_main_resource(response)),
                   label);
    }
  }
  return FALSE;
}

// load-failed comes for the top frame only. TRUE keeps the page as it was instead of an error page.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  View& view = *static_cast<View*>(data);
  const std::string label = view.label;
  const auto navigation = navigation_of(view);
  if (navigation->loading_shell) return FALSE;
  const bool dropped =
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  const auto decided = navigation->gate->load_failed(
      address(uri), dropped ? NavigationGate::LoadFailure::dropped : NavigationGate::LoadFailure::failed);
  if (decided.check_restart) check_shell_navigation(label);
  return decided.verdict == Verdict::ignore ? TRUE : FALSE;
}

// No web view is ever made for the page: new-window requests are decided and ignored above.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

std::shared_ptr<Navigation> new_navigation() { return std::make_shared<Navigation>(); }

// A look due at an earlier navigation of the shell is not this one's.
void start_shell_navigation(View& view, const std::string& href) {
  const auto navigation = navigation_of(view);
  if (navigation->check_source) g_source_remove(std::exchange(navigation->check_source, 0));
  navigation->gate->shell_navigation_started(href);
  load_shell_navigation(view, href);
}

void navigation_started(View& view) { navigation_of(view)->gate->load_started(); }

void navigation_redirected(View& view) { navigation_of(view)->gate->redirected(); }

void navigation_committed(View& view, const std::string& url) { navigation_of(view)->gate->committed(url); }

}  // namespace qv::platform::gtk
