// The front's state: the main thread, the record the queries from any thread answer from, the
// bridge secret, the window event handler and the exit request.
#include "platform/front/state.hpp"

#include <charconv>

#include "base/thread.hpp"
#include "base/url.hpp"
#include "platform/desktop_linux.hpp"
#include "platform/single_instance_linux.hpp"

namespace qv::platform::front {

namespace {

// The backend is started once, before the front's state exists or any call reaches it.
const backend::CallHooks& started() {
  static const backend::CallHooks hooks = backend::start(backend::Upcalls{
      .on_main_thread = on_main_thread,
      .note_view = note_view,
      .forget_view = forget_view,
      .carries_bridge_secret = carries_bridge_secret,
      .deliver_bridge_message = deliver_bridge_message,
      .deliver_window_event = deliver_window_event,
      .requested_exit_code = requested_exit_code,
      .claim_user_single_instance = claim_user_single_instance,
      .forget_everything = forget_everything,
      .exit_app = exit_app,
  });
  return hooks;
}

}  // namespace

// Never destroyed: the single-instance receiver and reapers may outlive main().
State& state() {
  static State* instance = (started(), new State);
  return *instance;
}

backend::Entered enter(const backend::Call& call) {
  const backend::CallHooks& hooks = started();
  return hooks.enter ? hooks.enter(call) : backend::Entered{};
}

void call_failed(backend::CallId id) {
  const backend::CallHooks& hooks = started();
  if (hooks.call_failed) hooks.call_failed(id);
}

bool on_main_thread() {
  Lock held(state().mutex);
  return state().main_thread == std::this_thread::get_id();
}

void note_view(std::string_view label, ViewFacts facts) {
  Lock held(state().mutex);
  state().seen.insert_or_assign(std::string(label), std::move(facts));
}

void forget_view(std::string_view label) {
  Lock held(state().mutex);
  if (const auto found = state().seen.find(label); found != state().seen.end()) state().seen.erase(found);
}

std::optional<ViewFacts> seen(std::string_view label) {
  if (on_main_thread()) return backend::view_facts(label);
  Lock held(state().mutex);
  const auto found = state().seen.find(label);
  if (found == state().seen.end()) return std::nullopt;
  return found->second;
}

std::string number_pair(double a, char separator, double b) {
  const auto number = [](double value) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
  };
  return number(a) + separator + number(b);
}

bool carries_bridge_secret(const Url& url) {
  if (!url.query) return false;
  std::string key, secret;
  {
    Lock held(state().mutex);
    key = state().secret_key;
    secret = state().secret;
  }
  if (key.empty() || secret.empty()) return false;
  return has_form_pair(*url.query, key, secret);
}

// A message without the secret comes from a frame or a page without the script: nothing is asked.
void deliver_bridge_message(std::string_view webview, std::string_view message, const NavigationHandler& handler) {
  if (message.size() > max_bridge_message || !handler) return;
  const auto url = parse_url(message);
  if (!url || !carries_bridge_secret(*url)) return;
  run_guarded("Brückenanfrage", [&] { (void)handler(NavigationRequest{webview, *url, message, FrameKind::top}); });
}

bool deliver_window_event(std::string_view label, WindowEvent event) {
  std::shared_ptr<WindowEventHandler> handler;
  {
    Lock held(state().mutex);
    handler = state().on_window_event;
  }
  if (!handler || !*handler) return true;
  bool result = true;
  run_guarded("Fensterereignis", [&] { result = (*handler)(label, event); });
  return result;
}

std::optional<int> requested_exit_code() {
  Lock held(state().mutex);
  return state().exit_code;
}

namespace {

// Later starts waiting for the main thread. Never destroyed: the receiving thread outlives main().
xdg::HandoverQueue& waiting_starts() {
  static xdg::HandoverQueue* queue = new xdg::HandoverQueue;
  return *queue;
}

void schedule_take(const std::shared_ptr<SecondInstanceHandler>& handler);

// A start is answered as taken only while no exit has begun, and under the lock exit_app sets the
// code under, so that no answer is given once it has: that start then becomes the running instance.
void answer_taken(std::vector<xdg::HandoverAnswer>& answers) {
  Lock held(state().mutex);
  if (state().exit_code) return;
  for (xdg::HandoverAnswer& answer : answers) answer.taken();
}

// Main thread: a bounded batch per turn, so the loop's other work runs between batches.
void take_waiting_starts(const std::shared_ptr<SecondInstanceHandler>& handler) {
  auto batch = waiting_starts().take(xdg::handover_batch);
  for (xdg::HandoverQueue::Request& request : batch.requests) {
    if (requested_exit_code()) {
      waiting_starts().refuse_all();
      return;
    }
    if (*handler) {
      xdg::Handover& handover = request.handover;
      (*handler)(SecondStart{std::move(handover.arguments), std::move(handover.working_folder),
                             std::move(handover.activation_token)});
    }
    answer_taken(request.answers);
  }
  if (batch.more) schedule_take(handler);
}

// Behind the page, input and drawing, so that a flood of starts never holds them up.
void schedule_take(const std::shared_ptr<SecondInstanceHandler>& handler) {
  if (!backend::post_when_idle([handler] { take_waiting_starts(handler); })) waiting_starts().refuse_all();
}

}  // namespace

std::expected<InstanceRole, Error> claim_user_single_instance(std::string_view app_identifier,
                                                              const std::vector<std::string>& arguments,
                                                              SecondInstanceHandler on_second) {
  auto handler = std::make_shared<SecondInstanceHandler>(std::move(on_second));
  return xdg::claim_user_single_instance(
      app_identifier, arguments, [handler](xdg::Handover handover, xdg::HandoverAnswer answer) {
        // Once the exit has begun nothing more is acted on; the start is refused.
        if (requested_exit_code()) return;
        if (waiting_starts().offer(std::move(handover), std::move(answer)) ==
            xdg::HandoverQueue::Offered::queued_first) {
          schedule_take(handler);
        }
      });
}

void forget_everything() {
  State old;  // handlers and their captures go outside the lock
  {
    Lock held(state().mutex);
    State& s = state();
    old.exit_hook = std::exchange(s.exit_hook, nullptr);
    old.on_window_event = std::exchange(s.on_window_event, nullptr);
    old.window_state = std::exchange(s.window_state, {});
    old.seen = std::exchange(s.seen, {});
    s.tray_items.reset();
    s.main_thread.reset();
    s.exit_code.reset();
    s.exit_hook_ran = false;
    s.secret_key.clear();
    s.secret.clear();
  }
}

}  // namespace qv::platform::front
