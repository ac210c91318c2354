#include "platform/navigation_gate.hpp"

#include <utility>

namespace qv::platform {

// The handler may start a navigation of its own while it is asked (navigate): the record is
// written before asking, never after.

NavigationGate::NavigationGate(std::string webview, NavigationHandler ask, SecretCheck carries_secret)
    : webview_(std::move(webview)), ask_(std::move(ask)), carries_secret_(std::move(carries_secret)) {}

void NavigationGate::shell_navigation_started(std::string href) {
  state_.approved = href;
  state_.shell_target = std::move(href);
  state_.shell_restarts = 0;
  state_.shell_checks = 0;
  state_.shell_loading = false;
  state_.shell_dropped = false;
  state_.shell_waits = 0;
}

// Without a handler everything goes on.
bool NavigationGate::ask(const Url& url, std::string_view raw, FrameKind frame, bool user_gesture, bool at_response) {
  if (!ask_) return true;
  return ask_(NavigationRequest{webview_, url, raw, frame, user_gesture, at_response});
}

// An ignored navigation of the page may have dropped the shell's.
NavigationGate::Decision NavigationGate::ignored() {
  if (!state_.shell_target) return {Verdict::ignore};
  state_.shell_dropped = true;
  return {Verdict::ignore, true};
}

// The first question about an address the page (or an iframe, or the user) navigates to. The frame
// is known to be the top one only by the run's secret. An address that does not parse is never
// allowed.
NavigationGate::Decision NavigationGate::action(std::string_view address, bool user_gesture) {
  // The shell's own address was decided when it was started; it stays approved until its answer.
  if (state_.approved && *state_.approved == address) return {Verdict::use};
  const auto url = parse_url(address);
  if (!url) return ignored();
  const FrameKind frame = carries_secret_ && carries_secret_(*url) ? FrameKind::top : FrameKind::unknown;
  if (ask(*url, address, frame, user_gesture, false)) return {Verdict::use};
  return ignored();
}

// A new window would hold a top-level document, which the shell never makes: a bridge request with
// the secret is asked as usual, the user's request as a top-level document that is no bridge
// request, any other as an unknown frame's (which opens nothing).
NavigationGate::Decision NavigationGate::new_window(std::string_view address, bool user_gesture) {
  const auto url = parse_url(address);
  if (!url) return {Verdict::ignore};
  // The handler acts on what it is asked (runs a route, opens the browser); its verdict is not
  // needed, since the new window is never made.
  if (carries_secret_ && carries_secret_(*url)) {
    (void)ask(*url, address, FrameKind::top, user_gesture, false);
  } else if (user_gesture) {
    (void)ask(*url, address, FrameKind::top, true, true);
  } else {
    (void)ask(*url, address, FrameKind::unknown, false, false);
  }
  return {Verdict::ignore};
}

// The second question, once the engine knows the address loads (or failed to load) the top frame:
// asked for every address but the one the shell itself approved, which this answer ends.
bool NavigationGate::decide_top_level(std::string_view address) {
  const bool approved = state_.approved && *state_.approved == address;
  state_.approved.reset();
  if (approved) return true;
  const auto url = parse_url(address);
  if (!url) return false;
  return ask(*url, address, FrameKind::top, false, true);
}

NavigationGate::Decision NavigationGate::response(std::string_view address, bool main_resource) {
  if (!main_resource) return {Verdict::engine};
  // The shell's navigation got its answer: whatever the engine makes of it now (a download, say) is
  // final, never started again.
  if (state_.shell_target && *state_.shell_target == address) state_.shell_target.reset();
  return {decide_top_level(address) ? Verdict::engine : Verdict::ignore};
}

// A top-level address that never got a response is judged as top here: an address the shell hands
// elsewhere leaves the page as it was, instead of an error page. A dropped load is no answer.
NavigationGate::Decision NavigationGate::load_failed(std::string_view address, LoadFailure failure) {
  if (failure == LoadFailure::dropped) {
    if (!state_.shell_target) return {Verdict::engine};
    state_.shell_loading = false;
    state_.shell_dropped = true;
    return {Verdict::engine, true};
  }
  state_.shell_target.reset();  // a real failure: shown as the engine shows it
  return {decide_top_level(address) ? Verdict::engine : Verdict::ignore};
}

void NavigationGate::redirected() { state_.shell_target.reset(); }

void NavigationGate::committed(std::string_view address) {
  state_.shell_target.reset();
  if (state_.approved && *state_.approved == address) state_.approved.reset();
}

void NavigationGate::load_started() {
  if (state_.shell_target) state_.shell_loading = true;
}

// The engine drops a navigation still waiting to start when the old page begins another one, even
// one that is then ignored (a bridge request); then it may report neither a failure nor the end of
// loading. The shell's navigation is started again until the engine loads it; once loading, its
// answer or failure ends the looking, a drop starts it again. A busy engine gets a while to begin
// a restarted navigation that nothing dropped.
NavigationGate::Check NavigationGate::restart_due(bool engine_loading) {
  if (!state_.shell_target) return {};
  const bool give_up = ++state_.shell_checks > max_shell_checks;
  if (!give_up && engine_loading) {
    if (state_.shell_loading) return {std::nullopt, true};
    if (!state_.shell_dropped && ++state_.shell_waits < shell_restart_grace) return {std::nullopt, true};
  }
  if (give_up || state_.shell_restarts >= max_shell_restarts) {
    if (state_.approved == state_.shell_target) state_.approved.reset();
    state_.shell_target.reset();
    state_.shell_loading = state_.shell_dropped = false;
    state_.shell_waits = 0;
    return {};
  }
  ++state_.shell_restarts;
  state_.shell_loading = state_.shell_dropped = false;
  state_.shell_waits = 0;
  state_.approved = state_.shell_target;
  return {state_.shell_target, true};
}

}  // namespace qv::platform
