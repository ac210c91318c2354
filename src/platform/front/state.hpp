// The front's own state and the steps every platform call goes through: reported to the backend,
// then the thread rule, the label and the arguments, then the backend's work.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/backend.hpp"
#include "platform/front/contract.hpp"

namespace qv::platform::front {

// Under `mutex`; never held while the backend or a handler is called.
struct State {
  std::mutex mutex;
  std::optional<std::thread::id> main_thread;
  std::optional<int> exit_code;
  std::function<void()> exit_hook;
  bool exit_hook_ran = false;
  std::shared_ptr<WindowEventHandler> on_window_event;
  std::string product_name;  // as init_app gave it; the start of the front's lines
  std::string secret_key, secret;
  StatePersistence window_state;
  // What the queries from any thread answer, as the main thread last recorded it.
  std::map<std::string, ViewFacts, std::less<>> seen;
  // The ids of the tray menu's items, once the tray exists.
  std::optional<std::set<std::string, std::less<>>> tray_items;
};

State& state();
using Lock = std::lock_guard<std::mutex>;

// Reports a call to the backend (starting it first, once): see backend::CallHooks.
backend::Entered enter(const backend::Call& call);
void call_failed(backend::CallId id);

// What the front offers its backend (backend::Upcalls).
bool on_main_thread();
void note_view(std::string_view label, ViewFacts facts);
void forget_view(std::string_view label);
bool carries_bridge_secret(const Url& url);
void deliver_bridge_message(std::string_view webview, std::string_view message, const NavigationHandler& handler);
bool deliver_window_event(std::string_view label, WindowEvent event);
std::optional<int> requested_exit_code();
[[nodiscard]] std::expected<InstanceRole, Error> claim_user_single_instance(std::string_view app_identifier,
                                                              const std::vector<std::string>& arguments,
                                                              SecondInstanceHandler on_second);
void forget_everything();

// The facts of `label`: on the main thread asked of the backend and recorded first, elsewhere as
// last recorded.
std::optional<ViewFacts> seen(std::string_view label);
inline bool is_window(const std::optional<ViewFacts>& facts) { return facts && !facts->child; }

// "1.5x2" for call arguments: the shortest round-trip form of each number.
std::string number_pair(double a, char separator, double b);

// One call: reported to the backend (which may fail it at once), then `body`; a failure of `body`
// marks the call failed.
template <class T, class Body>
[[nodiscard]] std::expected<T, Error> run_call(const backend::Call& call, Body&& body) {
  const backend::Entered entered = enter(call);
  if (entered.failure) return std::unexpected(*entered.failure);
  std::expected<T, Error> result = std::forward<Body>(body)();
  if (!result) call_failed(entered.id);
  return result;
}

// A call allowed on the main thread only.
template <class T, class Body>
[[nodiscard]] std::expected<T, Error> main_call(const backend::Call& call, Body&& body) {
  return run_call<T>(call, [&]() -> std::expected<T, Error> {
    if (!on_main_thread()) return std::unexpected(wrong_thread(call.operation));
    return std::forward<Body>(body)();
  });
}

// A main-thread call on an existing window: `body` gets no arguments.
template <class T, class Body>
[[nodiscard]] std::expected<T, Error> window_call(const backend::Call& call, Body&& body) {
  return main_call<T>(call, [&]() -> std::expected<T, Error> {
    if (!is_window(seen(call.label))) return std::unexpected(missing_window(call.label));
    return std::forward<Body>(body)();
  });
}

// A main-thread call on an existing web view: `body` gets its facts.
template <class T, class Body>
[[nodiscard]] std::expected<T, Error> webview_call(const backend::Call& call, Body&& body) {
  return main_call<T>(call, [&]() -> std::expected<T, Error> {
    const auto facts = seen(call.label);
    if (!facts) return std::unexpected(missing_webview(call.label));
    return std::forward<Body>(body)(*facts);
  });
}

// Runs `change` and succeeds: for backend operations that cannot fail.
template <class F>
[[nodiscard]] Result done(F&& change) {
  std::forward<F>(change)();
  return {};
}

}  // namespace qv::platform::front
