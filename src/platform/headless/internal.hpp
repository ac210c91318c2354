// The headless desktop's state and the helpers its files call one another through. Everything is
// under Backend::mutex; handlers are called outside it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/front/contract.hpp"
#include "platform/headless/control.hpp"
#include "platform/platform.hpp"

namespace qv::platform::headless_impl {

using headless::NavigationRecord;
using headless::NavigationSource;
using headless::Record;
using headless::SingleInstanceFlavour;
using headless::WindowState;
using front::bad_start_address;
using front::no_webview;
using front::no_window;
using front::usable;

constexpr std::string_view no_monitor_reason = "Es ist kein Bildschirm angeschlossen.";

struct WebView {
  std::string window;  // the window it belongs to (its own label for a window's web view)
  bool child = false;
  WebViewBounds bounds;
  bool visible = true;
  bool focused = false;
  std::string init_script;
  std::optional<std::string> url;
  std::shared_ptr<NavigationHandler> on_navigation;
  std::shared_ptr<PageLoadHandler> on_page_load;
  std::shared_ptr<TitleHandler> on_title;
  std::vector<std::string> evaluations;
};

// A loader thread stopped in add_child_webview by hold_child_webviews.
struct HeldChild {
  std::string label;
  bool released = false;  // may queue now
  bool queued = false;    // has queued its creation task
  bool dropped = false;   // reset(): gives up without queueing
};

struct State {
  // Off in the product state, so that a long run keeps no growing logs; reset() turns it on.
  bool recording = false;
  std::optional<std::thread::id> main_thread;
  std::deque<std::function<void()>> tasks;
  std::optional<int> exit_code;
  bool loop_ended = false;
  std::function<void()> exit_hook;
  bool exit_hook_ran = false;

  std::vector<Record> records;
  std::map<std::string, std::string, std::less<>> failures;

  std::optional<Monitor> monitor;
  std::map<std::string, WindowState, std::less<>> windows;
  std::shared_ptr<WindowEventHandler> on_window_event;
  std::deque<std::pair<MessageDialog, DialogAnswerHandler>> dialogs;
  bool autostart_entry = false;
  std::optional<std::int32_t> startup_task;
  std::optional<std::int32_t> startup_task_enable_result;
  std::set<JumpListBuild*> jump_list_builds;
  headless::JumpListState jump_list;
  std::map<std::string, WebView, std::less<>> webviews;
  std::vector<NavigationRecord> navigations;
  std::map<std::string, std::string, std::less<>> page_titles;
  bool hold_children = false;
  std::vector<std::shared_ptr<HeldChild>> held_children;

  SingleInstanceFlavour single_instance = SingleInstanceFlavour::real;
  InstanceRole in_process_role = InstanceRole::primary;
  std::shared_ptr<SecondInstanceHandler> on_second;

  std::vector<std::string> deep_link_schemes;
  std::optional<std::string> package_id;
  std::optional<std::string> process_id;
  std::optional<std::filesystem::path> app_data_root;
  std::vector<std::string> opened;
  std::optional<std::filesystem::path> opener_program;
  std::string bridge_secret_key, bridge_secret;

  front::StatePersistence window_state;
};

struct Backend {
  std::mutex mutex;
  std::condition_variable wake;
  State state;
};

Backend& backend();

using Lock = std::unique_lock<std::mutex>;

inline bool on_main(const State& s) { return s.main_thread && *s.main_thread == std::this_thread::get_id(); }

enum class Thread { any, main };

// ---- event loop (event_loop.cpp)
// Records the call and gives the error it must end with: the failure switch, then the thread rule.
std::optional<std::string> enter(State& s, std::string_view operation, std::string label, std::string argument,
                                 Thread thread = Thread::any);
void mark_failed(State& s);
std::string joined(const std::vector<std::string>& parts, std::string_view separator);
// "1.5x2" for record arguments: shortest round-trip form of each number.
std::string pair_text(double a, char separator, double b);
void post(Backend& b, std::function<void()> task);
// Runs tasks until the queue is empty (or, when `wait`, until an exit is requested).
std::size_t run_tasks(bool wait);

// ---- web views (webviews.cpp)
void deliver_title(std::string label, std::string title);
// The top frame shows `url` now; its events arrive through the main queue, as from an engine.
void load_top_frame(Backend& b, const std::string& label, WebView& view, const std::string& url,
                    std::optional<std::string> title);
// Asks the web view's handler without holding the lock, then loads when allowed.
bool decide_and_load(const std::string& label, const Url& url, std::string_view raw, FrameKind frame, bool top_frame,
                     NavigationSource source, headless::NavigationDetails details = {});

// ---- windows (windows.cpp)
void post_window_event(Backend& b, std::string label, WindowEvent event);
// Takes the window and its web views out (the caller drops `gone` outside the lock); queues destroyed.
void destroy_window(Backend& b, std::string_view label, std::vector<WebView>& gone);
// A queued close request: the handler decides; the window closes when it allows or there is none.
void close_when_allowed(const std::string& label);
// The test driver's resizes, as a user can make them.
bool usable_size(double width, double height);

}  // namespace qv::platform::headless_impl
