// The headless desktop: windows and web views in memory, a real main-thread queue, every call
// recorded, each operation switchable to fail. Single instance and data folders are real (Linux).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <thread>
#include <utility>

#include "base/output.hpp"
#include "base/thread.hpp"
#include "platform/desktop_linux.hpp"
#include "platform/front/contract.hpp"
#include "platform/headless/control.hpp"
#include "platform/platform.hpp"
#include "platform/single_instance_linux.hpp"
#include "platform/window_state_file.hpp"

namespace qv::platform {
namespace {

using headless::NavigationRecord;
using headless::NavigationSource;
using headless::Record;
using headless::SingleInstanceFlavour;
using headless::WindowState;

constexpr std::string_view no_monitor_reason = "Es ist kein Bildschirm angeschlossen.";

// One web view, kept in State::webviews under its label. The handlers are shared so that a
// delivery can copy the pointer under the lock and call it afterwards, even when the web view is
// closed in between. The pointer may hold an empty function, hence the double test before each
// call.
struct WebView {
  std::string window;  // the window it belongs to (its own label for a window's web view)
  bool child = false;
  WebViewBounds bounds;
  bool visible = true;
  bool focused = false;
  std::string init_script;
  // Empty until a first load is allowed. It then changes as soon as a load is accepted, before the
  // queued page events arrive.
  std::optional<std::string> url;
  std::shared_ptr<NavigationHandler> on_navigation;
  std::shared_ptr<PageLoadHandler> on_page_load;
  std::shared_ptr<TitleHandler> on_title;
  // Scripts are kept here in call order and not run; evaluate_script adds them while recording is
  // on.
  std::vector<std::string> evaluations;
};

// A loader thread stopped in add_child_webview by hold_child_webviews.
struct HeldChild {
  std::string label;
  bool released = false;  // may queue now
  bool queued = false;    // has queued its creation task
  bool dropped = false;   // reset(): gives up without queueing
};

// Everything the backend knows, guarded by Backend::mutex. It is one value so that reset() can
// swap it for a fresh one in a single step.
struct State {
  // Off in the product state, so that a long run keeps no growing logs; reset() turns it on.
  bool recording = false;
  // Set by init_app. While it is empty no thread counts as the main one, and calls bound to the
  // main thread fail.
  std::optional<std::thread::id> main_thread;
  std::deque<std::function<void()>> tasks;
  // Once set it stops run_tasks, even with tasks still queued.
  std::optional<int> exit_code;
  // Set when run_event_loop has stopped taking tasks. run_on_main then refuses work that nobody
  // would run.
  bool loop_ended = false;
  std::function<void()> exit_hook;
  bool exit_hook_ran = false;

  std::vector<Record> records;
  // Error texts by operation name. Two kinds of longer key exist: "<operation>_wait" for the
  // second stage of an asynchronous call and "jump_list_add_task:<argument>" for a single task.
  std::map<std::string, std::string, std::less<>> failures;

  std::optional<Monitor> monitor;
  std::map<std::string, WindowState, std::less<>> windows;
  std::shared_ptr<WindowEventHandler> on_window_event;
  // Unanswered dialogs, oldest first; answer_dialog takes the front one.
  std::deque<std::pair<MessageDialog, DialogAnswerHandler>> dialogs;
  bool autostart_entry = false;
  // Empty means that there is no such task, which the startup_task calls report as an error.
  std::optional<std::int32_t> startup_task;
  std::optional<std::int32_t> startup_task_enable_result;
  std::set<JumpListBuild*> jump_list_builds;
  headless::JumpListState jump_list;
  // A window's own web view is stored under the window's label, so windows and web views share one
  // set of names.
  std::map<std::string, WebView, std::less<>> webviews;
  std::vector<NavigationRecord> navigations;
  std::map<std::string, std::string, std::less<>> page_titles;
  bool hold_children = false;
  // Loaders still waiting in add_child_webview. They share ownership of their entry, so it
  // outlives its removal from this list.
  std::vector<std::shared_ptr<HeldChild>> held_children;

  SingleInstanceFlavour single_instance = SingleInstanceFlavour::real;
  InstanceRole in_process_role = InstanceRole::primary;
  // Filled by an in-process claim that made this process the primary; simulate_second_instance
  // needs it.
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
  // Not recursive: handlers and queued tasks must run without it, because they may call the
  // platform functions, which lock it again.
  std::mutex mutex;
  // One condition for different waiters: the event loop, held loaders and the test driver. Changes
  // therefore wake them with notify_all; notify_one could pick a waiter whose condition is still
  // false.
  std::condition_variable wake;
  State state;
};

// Never destroyed: the single-instance receiver and reapers may outlive main().
Backend& backend() {
  static Backend* instance = new Backend;
  return *instance;
}

using Lock = std::unique_lock<std::mutex>;

bool on_main(const State& s) { return s.main_thread && *s.main_thread == std::this_thread::get_id(); }

// `any` skips the thread test in enter; `main` turns a call from elsewhere into an error.
enum class Thread { any, main };

// Records the call and gives the error it must end with: the failure switch, then the thread rule.
std::optional<std::string> enter(State& s, std::string_view operation, std::string label, std::string argument,
                                 Thread thread = Thread::any) {
  // The caller holds the mutex and keeps it until the call's outcome is known, so that mark_failed
  // still finds this record at the back. A set failure wins over the thread rule, so a test gets
  // its own text from whichever thread it calls.
  std::optional<std::string> error;
  if (const auto found = s.failures.find(operation); found != s.failures.end()) {
    error = found->second;
  } else if (thread == Thread::main && !on_main(s)) {
    error = front::not_on_main_thread(operation);
  }
  if (s.recording) {
    s.records.push_back({std::string(operation), std::move(label), std::move(argument), error.has_value()});
  }
  return error;
}

void mark_failed(State& s) {
  // For errors found after enter, which has recorded the call as successful by then. It must run
  // under the same lock as that enter, or it would mark another call's record.
  if (s.recording) s.records.back().failed = true;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// "1.5x2" for record arguments: shortest round-trip form of each number.
std::string pair_text(double a, char separator, double b) {
  const auto number = [](double value) {
    // The longest shortest-form double, such as -1.7976931348623157e+308, has 24 characters, so
    // the conversion cannot run out of room.
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
  };
  return number(a) + separator + number(b);
}

using front::bad_start_address;
using front::no_webview;
using front::no_window;
using front::usable;

// The caller holds the mutex. Waking everyone matters: the event loop waits for a task, and
// wait_for_queued_tasks for a number of them.
void post(Backend& b, std::function<void()> task) {
  b.state.tasks.push_back(std::move(task));
  b.wake.notify_all();
}

void deliver_page_load(std::string label, PageLoadEvent event, std::string url) {
  // The web view is looked up when the event runs, not when it was queued: one closed in the
  // meantime gets no event. The handler is then called without the lock, because it may call back
  // into the platform.
  std::shared_ptr<PageLoadHandler> handler;
  {
    Lock held(backend().mutex);
    const auto found = backend().state.webviews.find(label);
    if (found == backend().state.webviews.end()) return;
    handler = found->second.on_page_load;
  }
  if (handler && *handler) (*handler)(label, event, url);
}

void deliver_title(std::string label, std::string title) {
  std::shared_ptr<TitleHandler> handler;
  {
    Lock held(backend().mutex);
    const auto found = backend().state.webviews.find(label);
    if (found == backend().state.webviews.end()) return;
    handler = found->second.on_title;
  }
  if (handler && *handler) (*handler)(label, title);
}

// The top frame shows `url` now; its events arrive through the main queue, as from an engine.
void load_top_frame(Backend& b, const std::string& label, WebView& view, const std::string& url,
                    std::optional<std::string> title) {
  // Needs the lock. The address changes at once, while started, title and finished are queued in
  // that order. A title passed in wins over one from set_page_title; with neither, no title event
  // is sent.
  view.url = url;
  if (!title) {
    if (const auto scripted = b.state.page_titles.find(url); scripted != b.state.page_titles.end()) {
      title = scripted->second;
    }
  }
  post(b, [label, url] { deliver_page_load(label, PageLoadEvent::started, url); });
  if (title) post(b, [label, title = *title] { deliver_title(label, title); });
  post(b, [label, url] { deliver_page_load(label, PageLoadEvent::finished, url); });
}

// Asks the web view's handler without holding the lock, then loads when allowed.
bool decide_and_load(const std::string& label, const Url& url, std::string_view raw, FrameKind frame, bool top_frame,
                     NavigationSource source, headless::NavigationDetails details = {}) {
  Backend& b = backend();
  std::shared_ptr<NavigationHandler> handler;
  {
    // The handler is copied out and the lock released before it is asked, since a handler may
    // navigate or close web views itself.
    Lock held(b.mutex);
    const auto found = b.state.webviews.find(label);
    if (found == b.state.webviews.end()) return false;
    handler = found->second.on_navigation;
  }
  // A web view without a handler allows every navigation.
  const bool allowed = !(handler && *handler) ||
                       (*handler)(NavigationRequest{label, url, raw, frame, details.user_gesture, details.at_response});
  const std::string href = url.href();
  Lock held(b.mutex);
  // Recorded after the decision, so the entry can say whether the navigation was allowed.
  if (b.state.recording) {
    b.state.navigations.push_back(
        {label, href, std::string(raw), frame, source, allowed, details.user_gesture, details.at_response});
  }
  // Looked up again because the handler may have closed the web view. The return value is still
  // the handler's decision; it does not say that a page was loaded.
  const auto found = b.state.webviews.find(label);
  if (allowed && top_frame && found != b.state.webviews.end()) {
    load_top_frame(b, label, found->second, href, std::nullopt);
  }
  return allowed;
}

// Runs tasks until the queue is empty (or, when `wait`, until an exit is requested).
std::size_t run_tasks(bool wait) {
  // With `wait` false it returns at the first empty queue, yet tasks queued by the tasks it runs
  // are still run and counted in the same call.
  Backend& b = backend();
  std::size_t count = 0;
  for (;;) {
    std::function<void()> task;
    {
      Lock held(b.mutex);
      if (wait) b.wake.wait(held, [&] { return b.state.exit_code || !b.state.tasks.empty(); });
      // A requested exit comes before the queue: the tasks left stay there, and run_event_loop
      // drops them later.
      if (b.state.exit_code || b.state.tasks.empty()) return count;
      // Taken out before it runs, so the task can queue more work or run the queue itself without
      // meeting itself again.
      task = std::move(b.state.tasks.front());
      b.state.tasks.pop_front();
    }
    run_guarded("Hauptthread", task);
    ++count;
  }
}

Result change_window(std::string_view operation, std::string_view label, std::string argument,
                     const std::function<std::optional<std::string>(State&, WindowState&)>& change) {
  // Shared path of the window operations bound to the main thread. `change` returns an error text
  // or nullopt and runs under the lock: it may queue with post but must not call a platform
  // function, which would lock again.
  Backend& b = backend();
  Lock held(b.mutex);
  std::optional<std::string> error = enter(b.state, operation, std::string(label), std::move(argument), Thread::main);
  if (!error) {
    const auto found = b.state.windows.find(label);
    error = found == b.state.windows.end() ? no_window(label) : change(b.state, found->second);
  }
  if (!error) return {};
  mark_failed(b.state);
  return std::unexpected(*error);
}

double window_scale(const State& s, const WindowState& w) {
  // The window's own scale comes first, then that of a usable monitor, then 1.0, so there is a
  // factor even with no monitor.
  if (w.scale) return *w.scale;
  return s.monitor && usable(*s.monitor) ? s.monitor->scale : 1.0;
}

void deliver_window_event(const std::string& label, WindowEvent event) {
  // Unlike the page events, this does not look for the window: destroyed arrives after the window
  // has left the state. The handler's answer is ignored here; it matters for close_requested
  // alone.
  std::shared_ptr<WindowEventHandler> handler;
  {
    Lock held(backend().mutex);
    handler = backend().state.on_window_event;
  }
  if (handler && *handler) (void)(*handler)(label, event);
}

void post_window_event(Backend& b, std::string label, WindowEvent event) {
  post(b, [label = std::move(label), event] { deliver_window_event(label, event); });
}

// Takes the window and its web views out (the caller drops `gone` outside the lock); queues destroyed.
void destroy_window(Backend& b, std::string_view label, std::vector<WebView>& gone) {
  // Needs the lock. An unknown label does nothing, so closing a window that a handler has already
  // destroyed queues no second event.
  const auto window = b.state.windows.find(label);
  if (window == b.state.windows.end()) return;
  // Copied because erasing the window frees the key, which is still needed to find the web views
  // and to name the event.
  std::string name = window->first;
  b.state.windows.erase(window);
  for (auto view = b.state.webviews.begin(); view != b.state.webviews.end();) {
    // Matches the window's own web view and its children alike, since both carry the window's
    // label here.
    if (view->second.window == name) {
      gone.push_back(std::move(view->second));
      view = b.state.webviews.erase(view);
    } else {
      ++view;
    }
  }
  post_window_event(b, std::move(name), WindowEvent::destroyed);
}

// A queued close request: the handler decides; the window closes when it allows or there is none.
void close_when_allowed(const std::string& label) {
  // Runs as a queued task and not inside the request, so the close handler is called without the
  // lock held.
  Backend& b = backend();
  std::shared_ptr<WindowEventHandler> handler;
  {
    Lock held(b.mutex);
    // Two requests may be queued for one window; the second finds it gone and asks nobody.
    if (!b.state.windows.contains(label)) return;
    handler = b.state.on_window_event;
  }
  if (handler && *handler && !(*handler)(label, WindowEvent::close_requested)) return;
  // Receives the web views so that their handlers are destroyed after the unlock below, as their
  // captures may lock again.
  std::vector<WebView> gone;
  Lock held(b.mutex);
  destroy_window(b, label, gone);
  held.unlock();
}

// The test driver's resizes, as a user can make them.
bool usable_size(double width, double height) {
  // Zero passes, as a user can shrink a window that far. NaN and infinities are turned away.
  return std::isfinite(width) && std::isfinite(height) && width >= 0 && height >= 0;
}

}  // namespace

// ---------------------------------------------------------------- application and event loop

Result init_app() {
  // Makes the calling thread the main one. It must come before run_event_loop and the other calls
  // bound to that thread.
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "init_app", "", "")) return std::unexpected(*error);
  // A repeated call on the same thread succeeds and changes nothing.
  if (b.state.main_thread && !on_main(b.state)) {
    mark_failed(b.state);
    return std::unexpected(std::string("Die Anwendung läuft schon auf einem anderen Thread."));
  }
  b.state.main_thread = std::this_thread::get_id();
  return {};
}

// Blocks on the main thread until exit_app. It then closes the queue, saves the kept windows, runs
// the exit hook and returns the exit code.
int run_event_loop() {
  Backend& b = backend();
  {
    Lock held(b.mutex);
    // A call before init_app, or from another thread, ends here with fault_exit_code.
    if (auto error = enter(b.state, "run_event_loop", "", "", Thread::main)) {
      err_line(*error);
      return fault_exit_code;
    }
  }
  run_tasks(true);
  // These outlive the lock below, so the captures of tasks that did not run are destroyed outside
  // it.
  std::deque<std::function<void()>> dropped;
  std::function<void()> hook;
  int code = 0;
  front::StatePersistence persistence;
  SavedWindows kept;
  {
    Lock held(b.mutex);
    // Set under the same lock that empties the queue. run_on_main tests it under that lock too, so
    // a task is either swapped out here or refused, not accepted and forgotten.
    b.state.loop_ended = true;
    dropped.swap(b.state.tasks);
    code = *b.state.exit_code;
    // Only an exit with code 0 is an orderly one.
    if (code == 0 && !b.state.exit_hook_ran) {
      b.state.exit_hook_ran = true;
      hook = b.state.exit_hook;
      persistence = b.state.window_state;
      // Sizes and places are copied now, so nothing the hook does to the windows can change what
      // is saved.
      for (const auto& [label, window] : b.state.windows) {
        if (persistence.keeps(label)) {
          kept[label] = SavedWindow{window.width, window.height, window.x, window.y, window.maximized};
        }
      }
    }
  }
  // Written before the hook runs and without the lock. After an exit with another code both
  // arguments are still empty.
  front::save_windows(persistence, kept);
  if (hook) run_guarded("Exit-Hook", hook);
  return code;
}

// Callable from any thread, and a failure switch marks the record without stopping the exit.
void exit_app(int code) {
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "exit_app", "", std::to_string(code));
  // The first code wins: exit_app(0) followed by exit_app(3) ends with 0. The wake-up is needed
  // because the loop may be asleep on an empty queue.
  if (!b.state.exit_code) b.state.exit_code = code;
  b.wake.notify_all();
}

// create_window hands this to the placement and run_event_loop saves with it, so it takes effect
// for windows created after the call.
void persist_window_state(std::filesystem::path file, std::function<bool(std::string_view label)> keep) {
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "persist_window_state", "", file.string());
  b.state.window_state = {std::move(file), std::move(keep)};
}

void set_exit_hook(std::function<void()> hook) {
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "set_exit_hook", "", "");
  b.state.exit_hook = std::move(hook);
}

// Queues even when called on the main thread; the task does not run inside the call. Success means
// queued: an exit requested before its turn still drops it.
Result run_on_main(std::function<void()> task) {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "run_on_main", "", "")) return std::unexpected(*error);
  if (b.state.loop_ended) {
    mark_failed(b.state);
    return std::unexpected(front::loop_ended());
  }
  // An empty function is accepted and queues nothing, so the loop never has to call one.
  if (task) post(b, std::move(task));
  return {};
}

bool is_main_thread() {
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "is_main_thread", "", "");
  return on_main(b.state);
}

std::expected<std::filesystem::path, std::string> app_data_folder(std::string_view app_identifier) {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "app_data_folder", std::string(app_identifier), "")) return std::unexpected(*error);
  // The folder is a real one on disk. A root given through set_app_data_root is passed along to
  // decide where it lies.
  auto folder = xdg::user_data_folder(app_identifier, b.state.app_data_root);
  if (!folder) mark_failed(b.state);
  return folder;
}

// ---------------------------------------------------------------- monitors

std::expected<Monitor, std::string> primary_monitor() {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "primary_monitor", "", "")) return std::unexpected(std::move(*error));
  if (!b.state.monitor) return std::unexpected(std::string(no_monitor_reason));
  return *b.state.monitor;
}

// ---------------------------------------------------------------- web views

// The headless desktop is told each navigation's frame directly; it keeps the secret only.
void set_bridge_secret(std::string_view key, std::string_view value) {
  // The record holds the key alone; the value stays out of the log.
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "set_bridge_secret", "", std::string(key));
  b.state.bridge_secret_key = std::string(key);
  b.state.bridge_secret = std::string(value);
}

// Success means that the web view exists and was asked. A navigation its handler refuses is no
// error here; it shows up in the navigation log.
Result navigate(std::string_view webview, const Url& url) {
  const std::string href = url.href();
  {
    Backend& b = backend();
    // Released before decide_and_load, which locks for itself.
    Lock held(b.mutex);
    std::optional<std::string> error = enter(b.state, "navigate", std::string(webview), href, Thread::main);
    if (!error && !b.state.webviews.contains(webview)) error = no_webview(webview);
    if (error) {
      mark_failed(b.state);
      return std::unexpected(*error);
    }
  }
  (void)decide_and_load(std::string(webview), url, href, FrameKind::top, true, NavigationSource::shell);
  return {};
}

Result evaluate_script(std::string_view webview, std::string script) {
  Backend& b = backend();
  Lock held(b.mutex);
  std::optional<std::string> error = enter(b.state, "evaluate_script", std::string(webview), script, Thread::main);
  // Looked up even after an error, so that one test covers both cases; it is used only below, when
  // there is no error.
  const auto found = b.state.webviews.find(webview);
  if (!error && found == b.state.webviews.end()) error = no_webview(webview);
  if (error) {
    mark_failed(b.state);
    return std::unexpected(*error);
  }
  if (b.state.recording) found->second.evaluations.push_back(std::move(script));
  return {};
}

bool webview_exists(std::string_view webview) {
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "webview_exists", std::string(webview), "");
  return b.state.webviews.contains(webview);
}

std::optional<std::string> webview_url(std::string_view webview) {
  Backend& b = backend();
  Lock held(b.mutex);
  // nullopt has three causes: a set failure, an unknown web view, or one that has loaded nothing
  // so far.
  if (enter(b.state, "webview_url", std::string(webview), "")) return std::nullopt;
  const auto found = b.state.webviews.find(webview);
  if (found == b.state.webviews.end()) return std::nullopt;
  return found->second.url;
}

namespace {

// Position, then size, as in "10,20 300x200.5".
std::string bounds_text(const WebViewBounds& bounds) {
  return pair_text(bounds.x, ',', bounds.y) + " " + pair_text(bounds.width, 'x', bounds.height);
}

// Builds the child on the main thread, then asks about its first address as for a window's web view.
Result create_child_webview(const std::string& window, WebViewSpec& webview, const WebViewBounds& bounds) {
  Backend& b = backend();
  // Parsed under the lock with the other checks, but loaded after it is released, because that
  // asks the navigation handler.
  std::optional<Url> first;
  {
    Lock held(b.mutex);
    std::optional<std::string> error = enter(b.state, "add_child_webview", webview.label,
                                             window + " " + bounds_text(bounds) + " " + webview.url, Thread::main);
    // Each test runs only while there is no error, so the first problem is the one reported, and
    // nothing is created until all have passed.
    if (!error && !b.state.windows.contains(window)) error = no_window(window);
    if (!error && webview.label.empty()) error = std::string("Eine Webansicht braucht eine Bezeichnung.");
    // Windows are searched as well, because a window's label is also the label of its own web
    // view.
    if (!error && (b.state.windows.contains(webview.label) || b.state.webviews.contains(webview.label))) {
      error = "Die Webansicht \"" + webview.label + "\" gibt es schon.";
    }
    if (!error) error = front::check_webview_bounds(bounds);
    // An empty address is allowed: the web view is created without a page and its url stays empty.
    if (!error && !webview.url.empty()) {
      if (auto parsed = parse_url(webview.url)) {
        first = std::move(*parsed);
      } else {
        error = bad_start_address(webview.url);
      }
    }
    if (error) {
      mark_failed(b.state);
      return std::unexpected(*error);
    }
    WebView view;
    view.window = window;
    view.child = true;
    view.bounds = bounds;
    // The script and the handlers are moved out of `webview`; its label and url are left alone
    // because the lines after this still read them.
    view.init_script = std::move(webview.init_script);
    view.on_navigation = std::make_shared<NavigationHandler>(std::move(webview.on_navigation));
    view.on_page_load = std::make_shared<PageLoadHandler>(std::move(webview.on_page_load));
    view.on_title = std::make_shared<TitleHandler>(std::move(webview.on_title));
    b.state.webviews.emplace(webview.label, std::move(view));
  }
  // If the handler refuses the first address, the web view stays, without a page, and creation
  // still counts as a success.
  if (first) (void)decide_and_load(webview.label, *first, webview.url, FrameKind::top, true, NavigationSource::initial);
  return {};
}

Result change_webview(std::string_view operation, std::string_view label, std::string argument,
                      const std::function<std::optional<std::string>(State&, WebView&)>& change) {
  // The counterpart of change_window for web views, with the same rule that `change` must not
  // lock. The entry is not touched after `change` returns, so webview_close may erase it there.
  Backend& b = backend();
  Lock held(b.mutex);
  std::optional<std::string> error = enter(b.state, operation, std::string(label), std::move(argument), Thread::main);
  if (!error) {
    const auto found = b.state.webviews.find(label);
    error = found == b.state.webviews.end() ? no_webview(label) : change(b.state, found->second);
  }
  if (!error) return {};
  mark_failed(b.state);
  return std::unexpected(*error);
}

}  // namespace

// While child web views are held (test driver), a caller off the main thread waits here before queueing. When the loop
// has ended the task, and `on_added` with it, is dropped: there is no main thread left to run it.
void add_child_webview(std::string_view window, WebViewSpec webview, WebViewBounds bounds, AddedHandler on_added) {
  Backend& b = backend();
  // Copied first, because the next statement moves `webview` into the task.
  std::string label = webview.label;
  auto task = [window = std::string(window), webview = std::move(webview), bounds,
               on_added = std::move(on_added)]() mutable {
    Result added = create_child_webview(window, webview, bounds);
    if (on_added) on_added(std::move(added));
  };
  Lock held(b.mutex);
  std::shared_ptr<HeldChild> gate;
  // The main thread is not held: it has to stay free to run the queue.
  if (b.state.hold_children && !on_main(b.state)) {
    gate = std::make_shared<HeldChild>();
    gate->label = std::move(label);
    b.state.held_children.push_back(gate);
    // For wait_for_held_child_webview, which waits until this loader shows up in the list. The
    // wait that follows gives up the lock, so the driver can get in.
    b.wake.notify_all();
    b.wake.wait(held, [&] { return gate->released || gate->dropped; });
  }
  // Read after the wait, since the loop may have ended or the state been reset meanwhile. A loader
  // dropped by reset() must not queue into the new state.
  const bool drop = (gate && gate->dropped) || b.state.loop_ended;
  if (!drop) post(b, std::move(task));
  // Reports the outcome to release_child_webview, which waits until the task is queued or given
  // up.
  if (gate) {
    (drop ? gate->dropped : gate->queued) = true;
    b.wake.notify_all();
  }
  held.unlock();  // a dropped task (and its captures) goes outside the lock
}

Result webview_show(std::string_view webview) {
  return change_webview("webview_show", webview, "", [](State&, WebView& v) -> std::optional<std::string> {
    v.visible = true;
    return std::nullopt;
  });
}

// A hidden web view also loses the focus, and showing it again does not bring it back.
Result webview_hide(std::string_view webview) {
  return change_webview("webview_hide", webview, "", [](State&, WebView& v) -> std::optional<std::string> {
    v.visible = false;
    v.focused = false;
    return std::nullopt;
  });
}

Result webview_focus(std::string_view webview) {
  return change_webview("webview_focus", webview, "", [](State& s, WebView& v) -> std::optional<std::string> {
    // One focus for the whole desktop: web views of other windows lose it too.
    for (auto& [label, other] : s.webviews) other.focused = false;
    v.focused = true;
    return std::nullopt;
  });
}

Result webview_close(std::string_view webview) {
  // Lives in this frame, so it is destroyed after change_webview has returned and released the
  // lock.
  std::optional<WebView> closed;  // its handlers go outside the lock
  return change_webview("webview_close", webview, "", [&](State& s, WebView& v) -> std::optional<std::string> {
    // A window's own web view goes with its window, in destroy_window.
    if (!v.child) return "Die Webansicht \"" + std::string(webview) + "\" gehört zu ihrem Fenster.";
    const auto found = s.webviews.find(webview);
    // `v` is this same entry and dangles once it is erased, so nothing may read it after the next
    // line.
    closed = std::move(found->second);
    s.webviews.erase(found);
    return std::nullopt;
  });
}

Result webview_set_position(std::string_view webview, double x, double y) {
  return change_webview("webview_set_position", webview, pair_text(x, ',', y),
                        [x, y](State&, WebView& v) -> std::optional<std::string> {
                          // Checked before either value is written, so a refused position leaves
                          // the old one whole.
                          if (auto refused = front::check_webview_position(x, y)) return refused;
                          v.bounds.x = x;
                          v.bounds.y = y;
                          return std::nullopt;
                        });
}

Result webview_set_size(std::string_view webview, double width, double height) {
  return change_webview("webview_set_size", webview, pair_text(width, 'x', height),
                        [width, height](State&, WebView& v) -> std::optional<std::string> {
                          if (auto refused = front::check_webview_size(width, height)) return refused;
                          v.bounds.width = width;
                          v.bounds.height = height;
                          return std::nullopt;
                        });
}

// Labels come in the map's sorted order, not in order of creation, and include the web views that
// belong to windows. A set failure gives an empty list.
std::vector<std::string> webview_labels() {
  Backend& b = backend();
  Lock held(b.mutex);
  std::vector<std::string> labels;
  if (enter(b.state, "webview_labels", "", "")) return labels;
  for (const auto& [label, view] : b.state.webviews) labels.push_back(label);
  return labels;
}

// ---------------------------------------------------------------- windows

Result create_window(const WindowSpec& window, WebViewSpec webview) {
  Backend& b = backend();
  std::optional<Url> first;
  {
    Lock held(b.mutex);
    std::optional<std::string> error = enter(b.state, "create_window", window.label, webview.url, Thread::main);
    if (!error && window.label.empty()) error = std::string("Ein Fenster braucht eine Bezeichnung.");
    if (!error && (b.state.windows.contains(window.label) || b.state.webviews.contains(window.label))) {
      error = "Das Fenster \"" + window.label + "\" gibt es schon.";
    }
    // The web view may leave its label empty or repeat the window's; a different one would break
    // the rule that both are found under the same name.
    if (!error && !webview.label.empty() && webview.label != window.label) {
      error = "Die Webansicht \"" + webview.label + "\" trägt nicht die Bezeichnung ihres Fensters \"" + window.label +
              "\".";
    }
    if (!error && !webview.url.empty()) {
      if (auto parsed = parse_url(webview.url)) {
        first = std::move(*parsed);
      } else {
        error = bad_start_address(webview.url);
      }
    }
    if (error) {
      mark_failed(b.state);
      return std::unexpected(*error);
    }

    WindowState state;
    state.label = window.label;
    state.title = window.title;
    state.min_width = window.min_width;
    state.min_height = window.min_height;
    state.decorations = window.decorations;
    state.resizable = window.resizable;
    state.visible = window.visible;
    state.prevent_overflow = window.prevent_overflow;
    // Size, place and maximized state come from here and not straight from `window`: the monitor
    // and the saved window state take part.
    const front::Placement place = front::place_window(window, b.state.monitor, b.state.window_state);
    state.width = place.width;
    state.height = place.height;
    state.x = place.x;
    state.y = place.y;
    state.maximized = place.maximized;
    state.centered = place.centered;
    // A window created hidden does not take the focus, even when its description asks for it.
    if (window.visible && window.focused) {
      for (auto& [label, other] : b.state.windows) other.focused = false;
      state.focused = true;
    }
    b.state.windows.emplace(window.label, std::move(state));

    // `child` stays false, which is what keeps webview_close from removing it.
    WebView view;
    view.window = window.label;
    view.init_script = std::move(webview.init_script);
    view.on_navigation = std::make_shared<NavigationHandler>(std::move(webview.on_navigation));
    view.on_page_load = std::make_shared<PageLoadHandler>(std::move(webview.on_page_load));
    view.on_title = std::make_shared<TitleHandler>(std::move(webview.on_title));
    b.state.webviews.emplace(window.label, std::move(view));
  }
  if (first) (void)decide_and_load(window.label, *first, webview.url, FrameKind::top, true, NavigationSource::initial);
  return {};
}

bool window_exists(std::string_view label) {
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "window_exists", std::string(label), "");
  return b.state.windows.contains(label);
}

// Clears the flag alone: the window does not get back the focus it lost on being minimized.
Result window_unminimize(std::string_view label) {
  return change_window("window_unminimize", label, "", [](State&, WindowState& w) -> std::optional<std::string> {
    w.minimized = false;
    return std::nullopt;
  });
}

Result window_show(std::string_view label) {
  return change_window("window_show", label, "", [](State&, WindowState& w) -> std::optional<std::string> {
    w.visible = true;
    return std::nullopt;
  });
}

// Hiding takes the focus away as well, so a hidden window does not count as the active one.
Result window_hide(std::string_view label) {
  return change_window("window_hide", label, "", [](State&, WindowState& w) -> std::optional<std::string> {
    w.visible = false;
    w.focused = false;
    return std::nullopt;
  });
}

Result window_focus(std::string_view label) {
  return change_window("window_focus", label, "", [](State& s, WindowState& w) -> std::optional<std::string> {
    // At most one window has the focus. The change is silent: no focus event is queued, unlike in
    // simulate_focus.
    for (auto& [other_label, other] : s.windows) other.focused = false;
    w.focused = true;
    return std::nullopt;
  });
}

Result window_set_icon(std::string_view label, const RgbaIcon& icon) {
  // The record gets the size, as in "32x32", instead of the pixels.
  const std::string size = std::to_string(icon.width) + "x" + std::to_string(icon.height);
  return change_window("window_set_icon", label, size, [&icon](State&, WindowState& w) -> std::optional<std::string> {
    if (auto refused = front::check_icon(icon)) return refused;
    // The pixels are copied, so the icon need not outlive the call. A refused icon leaves the
    // previous one in place.
    w.icon = headless::WindowIcon{icon.width, icon.height, {icon.pixels.begin(), icon.pixels.end()}};
    return std::nullopt;
  });
}

Result window_minimize(std::string_view label) {
  return change_window("window_minimize", label, "", [](State&, WindowState& w) -> std::optional<std::string> {
    w.minimized = true;
    w.focused = false;
    return std::nullopt;
  });
}

Result window_maximize(std::string_view label) {
  return change_window("window_maximize", label, "", [](State&, WindowState& w) -> std::optional<std::string> {
    w.maximized = true;
    return std::nullopt;
  });
}

Result window_unmaximize(std::string_view label) {
  return change_window("window_unmaximize", label, "", [](State&, WindowState& w) -> std::optional<std::string> {
    w.maximized = false;
    return std::nullopt;
  });
}

// Goes through change_window though it changes nothing, which binds it to the main thread; the
// reads through read_window work from any thread.
std::expected<bool, std::string> window_is_maximized(std::string_view label) {
  bool maximized = false;
  auto result = change_window("window_is_maximized", label, "",
                              [&maximized](State&, WindowState& w) -> std::optional<std::string> {
                                maximized = w.maximized;
                                return std::nullopt;
                              });
  if (!result) return std::unexpected(result.error());
  return maximized;
}

Result window_request_close(std::string_view label) {
  return change_window("window_request_close", label, "", [](State&, WindowState& w) -> std::optional<std::string> {
    // Success means that the request is queued; the handler may still refuse it. The label is
    // copied because the window can be gone when the task runs. post does not lock, so it may be
    // called here with the lock held.
    post(backend(), [label = w.label] { close_when_allowed(label); });
    return std::nullopt;
  });
}

// There is no pointer to follow: the call checks the thread and the window and leaves its record.
Result window_start_dragging(std::string_view label) {
  return change_window("window_start_dragging", label, "",
                       [](State&, WindowState&) -> std::optional<std::string> { return std::nullopt; });
}

Result window_center(std::string_view label) {
  return change_window("window_center", label, "", [](State&, WindowState& w) -> std::optional<std::string> {
    // Centred and placed exclude each other: this drops the coordinates, and window_set_position
    // clears the flag again.
    w.centered = true;
    w.x = w.y = std::nullopt;
    return std::nullopt;
  });
}

Result window_set_size(std::string_view label, double width, double height) {
  return change_window("window_set_size", label, pair_text(width, 'x', height),
                       [width, height](State&, WindowState& w) -> std::optional<std::string> {
                         // Tested before the change, so a refused size alters nothing and queues
                         // no event.
                         if (auto refused = front::check_window_size(width, height)) return refused;
                         w.width = width;
                         w.height = height;
                         post_window_event(backend(), w.label, WindowEvent::resized);
                         return std::nullopt;
                       });
}

Result window_set_position(std::string_view label, double x, double y) {
  return change_window("window_set_position", label, pair_text(x, ',', y),
                       [x, y](State&, WindowState& w) -> std::optional<std::string> {
                         if (auto refused = front::check_window_position(x, y)) return refused;
                         w.x = x;
                         w.y = y;
                         w.centered = false;
                         // The handler hears of the move through the queue, after this call has
                         // returned, as it does for window_set_size.
                         post_window_event(backend(), w.label, WindowEvent::moved);
                         return std::nullopt;
                       });
}

namespace {

// Reads a window from any thread.
template <class T>
std::expected<T, std::string> read_window(std::string_view operation, std::string_view label,
                                          const std::function<T(const State&, const WindowState&)>& read) {
  // No thread rule applies: the mutex alone makes the read consistent. `read` runs under it and
  // must not call a platform function.
  Backend& b = backend();
  Lock held(b.mutex);
  std::optional<std::string> error = enter(b.state, operation, std::string(label), "");
  const auto found = b.state.windows.find(label);
  if (!error && found == b.state.windows.end()) error = no_window(label);
  if (error) {
    mark_failed(b.state);
    return std::unexpected(*error);
  }
  return read(b.state, found->second);
}

}  // namespace

std::expected<PhysicalSize, std::string> window_inner_size(std::string_view label) {
  // The result type is spelled out because it cannot be deduced from a lambda passed as a
  // std::function.
  return read_window<PhysicalSize>("window_inner_size", label, [](const State& s, const WindowState& w) {
    // Windows keep logical sizes; this gives pixels, rounded to the nearest. A width of 800.5 at a
    // scale of 1.25 is 1000.625 and becomes 1001.
    const double scale = window_scale(s, w);
    return PhysicalSize{static_cast<std::uint32_t>(std::lround(w.width * scale)),
                        static_cast<std::uint32_t>(std::lround(w.height * scale))};
  });
}

std::expected<double, std::string> window_scale_factor(std::string_view label) {
  return read_window<double>("window_scale_factor", label,
                             [](const State& s, const WindowState& w) { return window_scale(s, w); });
}

Result window_set_progress(std::string_view label, ProgressStatus status, std::optional<std::uint64_t> value) {
  // Indexed by the value of the status, so the order must follow ProgressStatus. The record then
  // reads "normal 40", or just "normal" without a value.
  static constexpr const char* names[] = {"none", "indeterminate", "normal", "paused", "error"};
  std::string argument = names[static_cast<int>(status)];
  if (value) argument += " " + std::to_string(*value);
  return change_window("window_set_progress", label, std::move(argument),
                       [status, value](State&, WindowState& w) -> std::optional<std::string> {
                         w.progress = status;
                         w.progress_value = value;
                         return std::nullopt;
                       });
}

void set_window_event_handler(WindowEventHandler handler) {
  Backend& b = backend();
  // Allocated before the lock. A delivery that has already copied the old handler still finishes
  // with it.
  auto shared = std::make_shared<WindowEventHandler>(std::move(handler));
  Lock held(b.mutex);
  (void)enter(b.state, "set_window_event_handler", "", "");
  std::swap(b.state.on_window_event, shared);
  held.unlock();  // the replaced handler goes outside the lock
}

// ---------------------------------------------------------------- dialogs

Result show_message_dialog(MessageDialog dialog, DialogAnswerHandler on_answer) {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "show_message_dialog", dialog.parent, dialog.title, Thread::main)) {
    held.unlock();  // `on_answer` goes outside the lock, never run
    return std::unexpected(*error);
  }
  b.state.dialogs.emplace_back(std::move(dialog), std::move(on_answer));
  return {};
}

// ---------------------------------------------------------------- start at sign-in

std::expected<bool, std::string> autostart_entry_enabled() {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "autostart_entry_enabled", "", "")) return std::unexpected(*error);
  return b.state.autostart_entry;
}

Result autostart_entry_enable() {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "autostart_entry_enable", "", "")) return std::unexpected(*error);
  b.state.autostart_entry = true;
  return {};
}

Result autostart_entry_disable() {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "autostart_entry_disable", "", "")) return std::unexpected(*error);
  b.state.autostart_entry = false;
  return {};
}

namespace {

std::string no_startup_task(std::string_view task_id) {
  return "Die Startaufgabe \"" + std::string(task_id) + "\" gibt es nicht.";
}

// An asynchronous call: its start, then its awaited result; the switch "<operation>_wait" fails the latter.
std::optional<AsyncFailure> enter_async(State& s, std::string_view operation, std::string_view task_id) {
  // Failing here means that the call could not even begin, which the caller can tell by the stage.
  if (auto error = enter(s, operation, std::string(task_id), "")) {
    return AsyncFailure{AsyncFailure::Stage::start, *error};
  }
  std::optional<std::string> error;
  // The start has succeeded and is recorded, so a failure of the wait must be marked afterwards. A
  // set failure comes before the missing task.
  if (const auto found = s.failures.find(std::string(operation) + "_wait"); found != s.failures.end()) {
    error = found->second;
  } else if (!s.startup_task) {
    error = no_startup_task(task_id);
  }
  if (!error) return std::nullopt;
  mark_failed(s);
  return AsyncFailure{AsyncFailure::Stage::wait, *error};
}

}  // namespace

std::expected<void, AsyncFailure> startup_task_open(std::string_view task_id) {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto failure = enter_async(b.state, "startup_task_open", task_id)) return std::unexpected(*failure);
  return {};
}

std::expected<std::int32_t, std::string> startup_task_state(std::string_view task_id) {
  Backend& b = backend();
  Lock held(b.mutex);
  std::optional<std::string> error = enter(b.state, "startup_task_state", std::string(task_id), "");
  if (!error && !b.state.startup_task) error = no_startup_task(task_id);
  if (error) {
    mark_failed(b.state);
    return std::unexpected(*error);
  }
  return *b.state.startup_task;
}

// Gives the state after the request. Success says that the request went through, not that the task
// is enabled, so callers must look at the value.
std::expected<std::int32_t, AsyncFailure> startup_task_request_enable(std::string_view task_id) {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto failure = enter_async(b.state, "startup_task_request_enable", task_id)) return std::unexpected(*failure);
  // A reference into the state: the new value is stored as well as returned.
  std::int32_t& state = *b.state.startup_task;
  // A result set by the test driver replaces the state whatever it was. Without one, 0 becomes 2
  // and other values come back unchanged.
  if (b.state.startup_task_enable_result) {
    state = *b.state.startup_task_enable_result;
  } else if (state == 0) {
    state = 2;
  }
  return state;
}

Result startup_task_disable(std::string_view task_id) {
  Backend& b = backend();
  Lock held(b.mutex);
  std::optional<std::string> error = enter(b.state, "startup_task_disable", std::string(task_id), "");
  if (!error && !b.state.startup_task) error = no_startup_task(task_id);
  if (error) {
    mark_failed(b.state);
    return std::unexpected(*error);
  }
  // Only a task the user's program enabled can be switched off; policy states stay.
  if (*b.state.startup_task == 2) *b.state.startup_task = 0;
  // Also reached when the state was left alone; startup_task_state tells whether anything changed.
  return {};
}

// ---------------------------------------------------------------- jump list

struct JumpListBuild {
  // A list being put together. It lives from jump_list_begin to jump_list_commit or
  // jump_list_abort, and the tasks collected here do not show in jump_list() before the commit.
  std::string app_id;
  std::vector<JumpListTask> tasks;
};

std::expected<JumpListBuild*, std::string> jump_list_begin(std::string_view app_id) {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "jump_list_begin", std::string(app_id), "")) return std::unexpected(*error);
  // Handed out as a raw pointer; finish_build takes it back into ownership. Each begin therefore
  // needs exactly one commit or abort.
  auto* build = new JumpListBuild{std::string(app_id), {}};
  b.state.jump_list_builds.insert(build);
  // Kept equal to the size of the set here and in finish_build, so a test can see a build that was
  // left open.
  b.state.jump_list.open_builds = b.state.jump_list_builds.size();
  return build;
}

Result jump_list_add_task(JumpListBuild* build, const JumpListTask& task) {
  Backend& b = backend();
  Lock held(b.mutex);
  // The pointer is tested first because a null build has to be recorded and reported, not
  // followed.
  std::optional<std::string> error =
      enter(b.state, "jump_list_add_task", build ? build->app_id : "", task.argument);
  if (!error) {
    // Lets a test fail one task out of several: the key "jump_list_add_task:--new" hits the task
    // with the argument --new and no other.
    if (const auto found = b.state.failures.find("jump_list_add_task:" + task.argument);
        found != b.state.failures.end()) {
      error = found->second;
    } else if (!build) {
      error = std::string("Keine Sprungliste in Arbeit.");
    }
    if (error) mark_failed(b.state);
  }
  // A null build has produced an error by now, so the build may be used below. After a failed add
  // it is still open and has to be committed or aborted.
  if (error) return std::unexpected(*error);
  build->tasks.push_back(task);
  return {};
}

namespace {

// Ends a build; gives it back for freeing outside the lock.
std::unique_ptr<JumpListBuild> finish_build(State& s, JumpListBuild* build) {
  s.jump_list_builds.erase(build);
  s.jump_list.open_builds = s.jump_list_builds.size();
  return std::unique_ptr<JumpListBuild>(build);
}

}  // namespace

// Ends the build whether or not it succeeds: the pointer must not be used again, nor passed to
// jump_list_abort after an error.
Result jump_list_commit(JumpListBuild* build) {
  Backend& b = backend();
  Lock held(b.mutex);
  std::optional<std::string> error = enter(b.state, "jump_list_commit", build ? build->app_id : "", "");
  if (!error && !build) {
    error = std::string("Keine Sprungliste in Arbeit.");
    mark_failed(b.state);
  }
  // With a null build an error is certain to be set, by enter or by the test above.
  if (!build) return std::unexpected(*error);
  const auto owned = finish_build(b.state, build);
  if (error) return std::unexpected(*error);
  // The published list is replaced here alone, so a failed commit leaves the previous one in
  // place.
  b.state.jump_list.app_id = owned->app_id;
  b.state.jump_list.tasks = owned->tasks;
  b.state.jump_list.last_aborted = false;
  return {};
}

// Throws the collected tasks away. The list of the last commit stays, with last_aborted set beside
// it. A null build is recorded and otherwise ignored.
void jump_list_abort(JumpListBuild* build) {
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "jump_list_abort", build ? build->app_id : "", "");
  if (!build) return;
  (void)finish_build(b.state, build);
  b.state.jump_list.last_aborted = true;
}

// ---------------------------------------------------------------- single instance and deep links

std::expected<InstanceRole, std::string> claim_single_instance(std::string_view app_identifier,
                                                               const std::vector<std::string>& arguments,
                                                               SecondInstanceHandler on_second) {
  // Shared because both the state and the queued calls of later starts hold on to it.
  auto handler = std::make_shared<SecondInstanceHandler>(std::move(on_second));
  const std::string argument = joined(arguments, " ");
  {
    Backend& b = backend();
    Lock held(b.mutex);
    // Answered from memory in these two cases, so a set failure works with the real guard as well,
    // without touching it.
    if (b.state.single_instance == SingleInstanceFlavour::in_process ||
        b.state.failures.contains("claim_single_instance")) {
      if (auto error = enter(b.state, "claim_single_instance", std::string(app_identifier), argument)) {
        return std::unexpected(*error);
      }
      // A secondary process will not hear of later starts, so its handler is not kept.
      if (b.state.in_process_role == InstanceRole::primary) b.state.on_second = handler;
      return b.state.in_process_role;
    }
  }
  // The real guard may wait for a starting primary: recorded once it has answered.
  auto role = xdg::claim_user_single_instance(app_identifier, arguments, [handler](xdg::Handover handover) {
    // Tells the guard whether the request reached the main queue: false once the loop has ended or
    // when run_on_main is set to fail. run_on_main locks, which is why the lock above has been
    // released before the guard is called.
    return run_on_main([handler, handover = std::move(handover)]() mutable {
             if (*handler) (*handler)(std::move(handover.arguments), std::move(handover.working_folder));
           })
        .has_value();
  });
  Lock held(backend().mutex);
  (void)enter(backend().state, "claim_single_instance", std::string(app_identifier), argument);
  if (!role) mark_failed(backend().state);
  return role;
}

Result register_deep_link_schemes(const std::vector<std::string>& schemes) {
  Backend& b = backend();
  Lock held(b.mutex);
  // The schemes are joined with commas for the record. The list replaces the earlier one instead
  // of adding to it.
  if (auto error = enter(b.state, "register_deep_link_schemes", "", joined(schemes, ","))) {
    return std::unexpected(*error);
  }
  b.state.deep_link_schemes = schemes;
  return {};
}

// ---------------------------------------------------------------- process and package identity

std::optional<std::string> package_app_user_model_id() {
  Backend& b = backend();
  Lock held(b.mutex);
  // The caller cannot tell a set failure from a process without a package: both give nullopt.
  if (enter(b.state, "package_app_user_model_id", "", "")) return std::nullopt;
  return b.state.package_id;
}

Result set_process_app_user_model_id(std::string_view id) {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "set_process_app_user_model_id", "", std::string(id))) return std::unexpected(*error);
  b.state.process_id = std::string(id);
  return {};
}

std::optional<std::filesystem::path> current_executable_path() {
  Backend& b = backend();
  Lock held(b.mutex);
  if (enter(b.state, "current_executable_path", "", "")) return std::nullopt;
  // The real path of the running program, not a value from the state.
  auto path = xdg::executable_path();
  if (!path) mark_failed(b.state);
  return path;
}

// ---------------------------------------------------------------- opener

Result open_url(const Url& url) {
  std::optional<std::filesystem::path> program;
  const std::string href = url.href();
  {
    Backend& b = backend();
    Lock held(b.mutex);
    if (auto error = enter(b.state, "open_url", "", href)) return std::unexpected(*error);
    // Noted before anything is started, so the address is in the list even when the start fails.
    if (b.state.recording) b.state.opened.push_back(href);
    program = b.state.opener_program;
  }
  // Without a program from set_opener_program nothing is launched, and the call succeeds.
  if (!program) return {};
  std::vector<std::string> arguments = xdg::opener_arguments(url);
  // Puts the given program in the place of the usual opener and keeps the arguments after it. The
  // list must not be empty here.
  arguments.front() = program->string();
  return xdg::spawn_detached(arguments);
}

// ================================================================ test driver

namespace headless {

// Puts the backend into its test state: empty, recording, with an in-process single instance. The
// main thread is forgotten too, so init_app has to be called again.
void reset() {
  // Declared outside the block, so it is destroyed after the lock: destructors of captured objects
  // may call the platform.
  State old;
  {
    Lock held(backend().mutex);
    // Held loaders give up without queueing into the fresh state.
    for (const auto& gate : backend().state.held_children) gate->dropped = true;
    backend().wake.notify_all();
    old = std::exchange(backend().state, State{});
    backend().state.recording = true;
    backend().state.single_instance = SingleInstanceFlavour::in_process;
  }
  // `old` (tasks and handlers with their captures) goes here, outside the lock.
}

// A copy, so the caller can go through it while other threads keep recording.
std::vector<Record> records() {
  Lock held(backend().mutex);
  return backend().state.records;
}

std::vector<Record> records_of(std::string_view operation) {
  Lock held(backend().mutex);
  std::vector<Record> found;
  for (const auto& record : backend().state.records) {
    if (record.operation == operation) found.push_back(record);
  }
  return found;
}

void clear_records() {
  Lock held(backend().mutex);
  backend().state.records.clear();
}

void set_failure(std::string_view operation, std::string message) {
  Lock held(backend().mutex);
  // Stays in force for later calls until clear_failure or reset. Setting it again replaces the
  // text.
  backend().state.failures.insert_or_assign(std::string(operation), std::move(message));
}

void clear_failure(std::string_view operation) {
  Lock held(backend().mutex);
  // An operation without a set failure is left alone. Searching first lets the key be given as a
  // string_view.
  if (const auto found = backend().state.failures.find(operation); found != backend().state.failures.end()) {
    backend().state.failures.erase(found);
  }
}

// Runs the queue on the calling thread, whichever that is, so tests call it on the thread that ran
// init_app. After exit_app it runs nothing and returns 0.
std::size_t run_pending_tasks() { return run_tasks(false); }

std::optional<int> requested_exit_code() {
  Lock held(backend().mutex);
  return backend().state.exit_code;
}

// nullopt unplugs the monitor: primary_monitor then fails, and windows without a scale of their
// own fall back to 1.0.
void set_primary_monitor(std::optional<Monitor> monitor) {
  Lock held(backend().mutex);
  backend().state.monitor = monitor;
}

std::optional<WindowState> window_state(std::string_view label) {
  Lock held(backend().mutex);
  const auto found = backend().state.windows.find(label);
  if (found == backend().state.windows.end()) return std::nullopt;
  return found->second;
}

// Sets the state as if the user had done it: from any thread, with no record and no event.
std::expected<void, std::string> set_window_minimized(std::string_view label, bool minimized) {
  Lock held(backend().mutex);
  const auto found = backend().state.windows.find(label);
  if (found == backend().state.windows.end()) return std::unexpected(no_window(label));
  found->second.minimized = minimized;
  if (minimized) found->second.focused = false;
  return {};
}

std::expected<void, std::string> set_window_scale(std::string_view label, std::optional<double> scale) {
  Lock held(backend().mutex);
  const auto found = backend().state.windows.find(label);
  if (found == backend().state.windows.end()) return std::unexpected(no_window(label));
  // Written as a negation so that NaN, for which each comparison is false, is refused as well.
  // nullopt passes and takes the window back to the monitor's scale.
  if (scale && !(std::isfinite(*scale) && *scale > 0)) return std::unexpected(std::string("Ungültiger Maßstab."));
  found->second.scale = scale;
  return {};
}

namespace {

// Runs `change` on an existing window under the lock, unless the loop has ended.
std::expected<void, std::string> user_window_change(std::string_view label,
                                                    const std::function<void(Backend&, WindowState&)>& change) {
  // For actions of the user, so there is no record, no failure switch and no thread rule. `change`
  // runs under the lock and gets the backend to queue its events.
  Lock held(backend().mutex);
  const auto found = backend().state.windows.find(label);
  if (found == backend().state.windows.end()) return std::unexpected(no_window(label));
  // An event queued now would not be delivered, so the test gets an error instead of waiting for
  // it.
  if (backend().state.loop_ended) return std::unexpected(front::loop_ended());
  change(backend(), found->second);
  return {};
}

}  // namespace

std::expected<void, std::string> simulate_close_request(std::string_view label) {
  return user_window_change(label, [](Backend& b, WindowState& w) {
    // The same task as in window_request_close, so a test goes through the real decision of the
    // handler.
    post(b, [label = w.label] { close_when_allowed(label); });
  });
}

std::expected<void, std::string> simulate_resize(std::string_view label, double width, double height) {
  // Tested first: a bad size is reported even for a window that does not exist.
  if (!usable_size(width, height)) return std::unexpected(std::string("Ungültige Fenstergröße."));
  return user_window_change(label, [width, height](Backend& b, WindowState& w) {
    w.width = width;
    w.height = height;
    post_window_event(b, w.label, WindowEvent::resized);
  });
}

std::expected<void, std::string> simulate_focus(std::string_view label, bool focused) {
  return user_window_change(label, [focused](Backend& b, WindowState& w) {
    if (focused) {
      // The other windows lose the focus without a focus_lost event; a test that needs one must
      // call this for the old window first.
      for (auto& [other_label, other] : b.state.windows) other.focused = false;
    }
    w.focused = focused;
    post_window_event(b, w.label, focused ? WindowEvent::focus_gained : WindowEvent::focus_lost);
  });
}

std::expected<void, std::string> simulate_destroy(std::string_view label) {
  // Outlives the lock taken inside user_window_change, so the handlers of the removed web views
  // are destroyed after it.
  std::vector<WebView> gone;
  // The close handler is not asked: the window goes at once and destroyed is queued.
  return user_window_change(label, [&gone](Backend& b, WindowState& w) {
    const std::string name = w.label;  // `w` is gone with the window
    destroy_window(b, name, gone);
  });
}

std::optional<WebViewState> webview_state(std::string_view label) {
  Lock held(backend().mutex);
  const auto found = backend().state.webviews.find(label);
  if (found == backend().state.webviews.end()) return std::nullopt;
  // The braces below fill WebViewState by position, so their order must follow its fields.
  const WebView& view = found->second;
  return WebViewState{std::string(label), view.init_script, view.url,  view.window,
                      view.child,         view.bounds,      view.visible, view.focused};
}

// Turning the hold off frees the waiting loaders together, but returns before they have queued;
// wait_for_queued_tasks can wait for that.
void hold_child_webviews(bool hold) {
  Lock held(backend().mutex);
  backend().state.hold_children = hold;
  if (hold) return;
  for (const auto& gate : backend().state.held_children) gate->released = true;
  backend().state.held_children.clear();
  backend().wake.notify_all();
}

namespace {

std::shared_ptr<HeldChild> waiting_child(const State& s, std::string_view label) {
  for (const auto& gate : s.held_children) {
    // A released gate is skipped, so its label can be waited for again. With equal labels the one
    // that came first is found.
    if (gate->label == label && !gate->released) return gate;
  }
  return nullptr;
}

}  // namespace

bool wait_for_held_child_webview(std::string_view label, std::chrono::milliseconds timeout) {
  Lock held(backend().mutex);
  // The condition is tested before the first wait, so a loader that is already held gives true at
  // once. False means that the time ran out.
  return backend().wake.wait_for(held, timeout, [&] { return waiting_child(backend().state, label) != nullptr; });
}

std::expected<void, std::string> release_child_webview(std::string_view label) {
  Lock held(backend().mutex);
  State& s = backend().state;
  const auto gate = waiting_child(s, label);
  if (!gate) return std::unexpected("Kein Lader wartet mit der Webansicht \"" + std::string(label) + "\".");
  // Taken off the list together with the release; the copy held in `gate` keeps it alive for the
  // wait below.
  gate->released = true;
  std::erase(s.held_children, gate);
  backend().wake.notify_all();
  // Waits until the loader has acted, so that run_pending_tasks right after this call finds the
  // creation task. Releasing several loaders one by one thus fixes the order of their tasks.
  backend().wake.wait(held, [&] { return gate->queued || gate->dropped; });
  if (gate->dropped) return std::unexpected(std::string("Der Lader hat aufgegeben."));
  return {};
}

bool wait_for_queued_tasks(std::size_t count, std::chrono::milliseconds timeout) {
  Lock held(backend().mutex);
  // Compares with the tasks in the queue now, not with those queued so far; ones already run do
  // not count.
  return backend().wake.wait_for(held, timeout, [&] { return backend().state.tasks.size() >= count; });
}

std::vector<std::string> evaluations(std::string_view webview) {
  Lock held(backend().mutex);
  const auto found = backend().state.webviews.find(webview);
  if (found == backend().state.webviews.end()) return {};
  return found->second.evaluations;
}

std::vector<NavigationRecord> navigations() {
  Lock held(backend().mutex);
  return backend().state.navigations;
}

std::expected<bool, std::string> simulate_navigation(std::string_view webview, std::string_view raw, FrameKind frame,
                                                     std::optional<bool> top_frame, NavigationDetails details) {
  {
    Lock held(backend().mutex);
    // The navigation handler runs inside this call, not through the queue, so the caller has to be
    // the main thread itself.
    if (!on_main(backend().state)) {
      return std::unexpected(std::string("Navigationen kommen nur auf dem Hauptthread an."));
    }
    if (!backend().state.webviews.contains(webview)) return std::unexpected(no_webview(webview));
  }
  const auto url = parse_url(raw);
  // An address that does not parse is reported without asking the handler and leaves no navigation
  // entry.
  if (!url) return std::unexpected("Keine gültige Adresse: " + std::string(raw));
  // Unless told otherwise, every kind of frame except sub counts as the top frame, whose load
  // changes the address and sends page events. The handler gets the raw text beside the parsed
  // address.
  return decide_and_load(std::string(webview), *url, raw, frame, top_frame.value_or(frame != FrameKind::sub),
                         NavigationSource::page, details);
}

std::expected<void, std::string> simulate_page_load(std::string_view webview, std::string_view url,
                                                    std::optional<std::string> title) {
  Lock held(backend().mutex);
  const auto found = backend().state.webviews.find(webview);
  if (found == backend().state.webviews.end()) return std::unexpected(no_webview(webview));
  // Skips the navigation handler and the navigation log: the page is simply there. Without a title
  // the one from set_page_title is used, if there is one.
  load_top_frame(backend(), std::string(webview), found->second, std::string(url), std::move(title));
  return {};
}

std::expected<void, std::string> simulate_title_change(std::string_view webview, std::string title) {
  Lock held(backend().mutex);
  if (!backend().state.webviews.contains(webview)) return std::unexpected(no_webview(webview));
  // The title event alone, as when a script renames a loaded page; the address stays.
  post(backend(), [label = std::string(webview), title = std::move(title)] { deliver_title(label, title); });
  return {};
}

// Looked up when the page is loaded, under the exact address text, so it must be set before the
// load.
void set_page_title(std::string url, std::string title) {
  Lock held(backend().mutex);
  backend().state.page_titles.insert_or_assign(std::move(url), std::move(title));
}

std::vector<MessageDialog> open_dialogs() {
  Lock held(backend().mutex);
  std::vector<MessageDialog> open;
  for (const auto& [dialog, handler] : backend().state.dialogs) open.push_back(dialog);
  return open;
}

std::expected<void, std::string> answer_dialog(DialogAnswer answer) {
  // Moved out so that it can run, and later be destroyed, without the lock.
  DialogAnswerHandler handler;
  {
    Lock held(backend().mutex);
    auto& dialogs = backend().state.dialogs;
    if (dialogs.empty()) return std::unexpected(std::string("Kein Dialog ist offen."));
    const auto& buttons = dialogs.front().first.buttons;
    // A button answer has to name one of the dialog's buttons; other kinds of answer are passed on
    // unchecked. A refused answer leaves the dialog open.
    if (answer.kind == DialogAnswer::Kind::button && std::ranges::find(buttons, answer.label) == buttons.end()) {
      return std::unexpected("Der Dialog hat keine Schaltfläche \"" + answer.label + "\".");
    }
    handler = std::move(dialogs.front().second);
    // Closed before the handler runs, so the handler may open the next dialog.
    dialogs.pop_front();
  }
  // The answer comes on a thread of its own, so a handler that assumes the main thread is found
  // out. The references stay valid because of the join below.
  std::thread worker([&handler, &answer] {
    run_guarded("Dialogantwort", [&] {
      if (handler) handler(std::move(answer));
    });
  });
  // The handler has finished when this call returns. It must not wait for work on the calling
  // thread, which is blocked here.
  worker.join();
  return {};
}

bool autostart_entry() {
  Lock held(backend().mutex);
  return backend().state.autostart_entry;
}

// nullopt removes the task, after which the startup_task calls report it as missing.
void set_startup_task_state(std::optional<std::int32_t> state) {
  Lock held(backend().mutex);
  backend().state.startup_task = state;
}

std::optional<std::int32_t> startup_task_state_now() {
  Lock held(backend().mutex);
  return backend().state.startup_task;
}

// Decides what the next enable requests answer and store, until it is set to nullopt or reset.
void set_startup_task_enable_result(std::optional<std::int32_t> state) {
  Lock held(backend().mutex);
  backend().state.startup_task_enable_result = state;
}

JumpListState jump_list() {
  Lock held(backend().mutex);
  return backend().state.jump_list;
}

// To be chosen after reset(), which selects in_process, and before the claim that it should
// affect.
void set_single_instance_flavour(SingleInstanceFlavour flavour) {
  Lock held(backend().mutex);
  backend().state.single_instance = flavour;
}

// Used by in-process claims alone. With a role other than primary the claim does not keep its
// handler.
void set_single_instance_role(InstanceRole role) {
  Lock held(backend().mutex);
  backend().state.in_process_role = role;
}

std::expected<void, std::string> simulate_second_instance(std::vector<std::string> arguments,
                                                          std::string working_folder) {
  Lock held(backend().mutex);
  const auto handler = backend().state.on_second;
  // Set by an in-process claim as primary; before that there is nobody to tell.
  if (!handler) return std::unexpected(std::string("Keine Einzelinstanz beansprucht."));
  if (backend().state.loop_ended) return std::unexpected(front::loop_ended());
  // Queued like a real later start, so the handler runs with the main queue and not inside this
  // call.
  post(backend(), [handler, arguments = std::move(arguments), working_folder = std::move(working_folder)]() mutable {
    if (*handler) (*handler)(std::move(arguments), std::move(working_folder));
  });
  return {};
}

// The schemes of the last successful registration; a failed one leaves them as they were.
std::vector<std::string> deep_link_schemes() {
  Lock held(backend().mutex);
  return backend().state.deep_link_schemes;
}

void set_package_app_user_model_id(std::optional<std::string> id) {
  Lock held(backend().mutex);
  backend().state.package_id = std::move(id);
}

std::optional<std::string> process_app_user_model_id() {
  Lock held(backend().mutex);
  return backend().state.process_id;
}

// Keeps the data folders of a test apart from the user's own; nullopt goes back to the usual
// place.
void set_app_data_root(std::optional<std::filesystem::path> root) {
  Lock held(backend().mutex);
  backend().state.app_data_root = std::move(root);
}

// Filled while recording is on, also for addresses for which no program was started.
std::vector<std::string> opened_urls() {
  Lock held(backend().mutex);
  return backend().state.opened;
}

// The program that open_url really starts, with the address among its arguments. nullopt makes
// open_url start nothing.
void set_opener_program(std::optional<std::filesystem::path> program) {
  Lock held(backend().mutex);
  backend().state.opener_program = std::move(program);
}

}  // namespace headless
}  // namespace qv::platform
