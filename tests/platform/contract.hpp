// The platform contract, run against whichever backend the test program links. main.cpp starts the
// application on the process's main thread with a window "main" (its web view "main") and a child
// web view "tab", then runs the tests on a thread of their own: every test is "another thread", and
// on_main() runs work on the main thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/url.hpp"
#include "platform/event_loop.hpp"
#include "platform/windows.hpp"

namespace qv::contract {

using namespace std::chrono_literals;

// Generous: only a broken backend comes near it.
inline constexpr std::chrono::seconds bound = 30s;

inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view tab_label = "tab";
inline constexpr std::string_view main_address = "data:text/html,main";
inline constexpr std::string_view tab_address = "data:text/html,tab";
inline constexpr std::string_view unknown = "nowhere";  // a label nobody made
// The bridge secret main.cpp sets before the first web view.
inline constexpr std::string_view secret_key = "qvBridge";
inline constexpr std::string_view secret = "vertrag-0123456789";
inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf = std::numeric_limits<double>::infinity();

// main_address or tab_address, parsed.
inline const Url& address(std::string_view text) {
  static const Url main_url = *parse_url(main_address);
  static const Url tab_url = *parse_url(tab_address);
  return text == tab_address ? tab_url : main_url;
}

// The window's logical inner size now.
inline std::pair<double, double> logical_size(std::string_view label) {
  const auto size = platform::window_inner_size(label);
  const auto scale = platform::window_scale_factor(label);
  if (!size || !scale) return {800, 600};
  return {size->width / *scale, size->height / *scale};
}

// The kind a failed call reports, or none when it succeeded.
template <class T>
std::optional<ErrorKind> kind_of(const std::expected<T, Error>& result) {
  if (result) return std::nullopt;
  return result.error().kind;
}

// Which thread a row's call runs on.
enum class From { main_thread, other_thread };

// ---------------------------------------------------------------- per backend (backend_*.cpp)

std::string_view backend_name();
// Before init_app: whatever the backend needs to run in a test (folders, rendering).
void prepare_backend(const std::filesystem::path& folder);
// The user chooses the action `arguments` ("" for the toast itself) on the last toast shown, as the
// desktop reports it; returns once the desktop has sent it.
void activate_last_toast(const std::string& arguments);
// The desktop's notification service, where the backend speaks to one (GTK: a double on the session
// bus; the headless desktop has none, so rows about it do not apply there).
bool has_notification_service();
// How the service answers from now on: at once, slowly, or never (it keeps its name and stays silent).
enum class ServiceAnswers { at_once, slow, never };
void set_notification_service_answers(ServiceAnswers answers);
// Another process takes the service's name: a new service that answers at once.
void replace_notification_service();
// Waits until the service has had at least `count` calls of `method`; false after the bound.
bool wait_for_notification_calls(const std::string& method, std::size_t count);
// How many calls of `method` the service has had.
std::size_t notification_calls(const std::string& method);
// The user chooses `arguments` on the toast shown `back` toasts before the last one.
void activate_earlier_toast(std::size_t back, const std::string& arguments);
// Whether the toast shown `back` toasts before the last one was closed on the desktop (waits for
// it within the bound where the backend closes it asynchronously).
bool toast_closed_on_desktop(std::size_t back);
// The ids the service was asked to close.
std::vector<std::uint32_t> closed_notifications();
// The channel script of the bridge channel's rows: it posts on the channel the text of every
// `contract_post_event` (a CustomEvent's detail) dispatched on its document.
inline constexpr std::string_view contract_post_event = "qv-contract-post";
inline constexpr std::string_view contract_channel_script =
    "document.addEventListener('qv-contract-post', (event) => "
    "window.webkit.messageHandlers.quentorivaBridge.postMessage(event.detail));";
// The channel script of `webview` (contract_channel_script) posts `text` on the bridge channel; from
// the tests' thread, returns once the post is under way.
void post_bridge_message(std::string_view webview, const std::string& text);
// The desktop's tray host (there from the start) leaves or comes back; returns once it has.
void set_tray_host(bool present);
// Rows whose answer differs from the contract's on this backend today, with what it answers.
const std::map<std::string_view, std::string_view>& known_differences();

// ---------------------------------------------------------------- shared (main.cpp)

// Window events seen by the handler, in order, from the start.
struct SeenEvent {
  std::string label;
  platform::WindowEvent event;
  bool operator==(const SeenEvent&) const = default;
};
std::vector<SeenEvent> events();
// Waits until `event` for `label` is among events()[from...]; gives its index.
std::optional<std::size_t> wait_for_event(std::string_view label, platform::WindowEvent event, std::size_t from);
// Close requests for this window are allowed from now on (the handler vetoes all others).
void allow_close(std::string_view label);

// Runs `task` on the main thread and waits for it; none when it was not run within the bound.
template <class F>
auto on_main(F task)
    -> std::optional<std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, bool, std::invoke_result_t<F>>> {
  using R = std::invoke_result_t<F>;
  using T = std::conditional_t<std::is_void_v<R>, bool, R>;
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  const auto queued = platform::run_on_main([promise, task = std::move(task)]() mutable {
    if constexpr (std::is_void_v<R>) {
      task();
      promise->set_value(true);
    } else {
      promise->set_value(task());
    }
  });
  if (!queued || answer.wait_for(bound) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// Judges a row that ran: a mismatch on a listed row is skipped with the backend's reason; a listed
// row that now answers as the contract says fails, so that the list stays true.
inline void judge(std::string_view row, bool as_contract_says) {
  const auto& known = known_differences();
  const auto found = known.find(row);
  if (found == known.end()) {
    EXPECT_TRUE(as_contract_says) << row << " on the " << backend_name() << " backend";
  } else if (as_contract_says) {
    ADD_FAILURE() << row << " now answers as the contract says: take it off known_differences_" << backend_name();
  } else {
    GTEST_SKIP() << "known difference of the " << backend_name() << " backend: " << found->second;
  }
}

// Runs a table row's call on the thread the row names, then judges its answer against `expected`.
template <class Call, class Expected>
void run_row(std::string_view row, From from, const Call& call, const Expected& expected) {
  std::optional<std::invoke_result_t<const Call&>> answer;
  if (from == From::main_thread) {
    answer = on_main(call);
    ASSERT_TRUE(answer.has_value()) << "the main thread did not run the call";
  } else {
    ASSERT_FALSE(platform::is_main_thread());
    answer = call();
  }
  judge(row, *answer == expected);
}

}  // namespace qv::contract

// For rows that wait for something a listed backend never does: skipped before they run.
#define QV_SKIP_IF_KNOWN(row)                                                                                         \
  do {                                                                                                                \
    const auto& known_ = ::qv::contract::known_differences();                                                         \
    if (const auto found_ = known_.find(row); found_ != known_.end()) {                                               \
      GTEST_SKIP() << "known difference of the " << ::qv::contract::backend_name() << " backend: " << found_->second; \
    }                                                                                                                 \
  } while (false)
