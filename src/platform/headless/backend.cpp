// The headless desktop: windows and web views in memory, a real main-thread queue, every call
// recorded, each operation switchable to fail. Single instance and data folders are real (Linux).
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/output.hpp"
#include "base/thread.hpp"
#include "platform/desktop_linux.hpp"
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

struct WebView {
  std::string init_script;
  std::optional<std::string> url;
  std::shared_ptr<NavigationHandler> on_navigation;
  std::shared_ptr<PageLoadHandler> on_page_load;
  std::shared_ptr<TitleHandler> on_title;
  std::vector<std::string> evaluations;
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
  std::map<std::string, WebView, std::less<>> webviews;
  std::vector<NavigationRecord> navigations;
  std::map<std::string, std::string, std::less<>> page_titles;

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

  std::optional<std::filesystem::path> window_state_file;
  std::function<bool(std::string_view)> window_state_keep;
};

struct Backend {
  std::mutex mutex;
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

enum class Thread { any, main };

// Records the call and gives the error it must end with: the failure switch, then the thread rule.
std::optional<std::string> enter(State& s, std::string_view operation, std::string label, std::string argument,
                                 Thread thread = Thread::any) {
  std::optional<std::string> error;
  if (const auto found = s.failures.find(operation); found != s.failures.end()) {
    error = found->second;
  } else if (thread == Thread::main && !on_main(s)) {
    error = std::string(operation) + " darf nur auf dem Hauptthread aufgerufen werden.";
  }
  if (s.recording) {
    s.records.push_back({std::string(operation), std::move(label), std::move(argument), error.has_value()});
  }
  return error;
}

void mark_failed(State& s) {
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

std::string no_window(std::string_view label) { return "Es gibt kein Fenster \"" + std::string(label) + "\"."; }
std::string no_webview(std::string_view label) { return "Es gibt keine Webansicht \"" + std::string(label) + "\"."; }

void post(Backend& b, std::function<void()> task) {
  b.state.tasks.push_back(std::move(task));
  b.wake.notify_all();
}

void deliver_page_load(std::string label, PageLoadEvent event, std::string url) {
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
                     NavigationSource source) {
  Backend& b = backend();
  std::shared_ptr<NavigationHandler> handler;
  {
    Lock held(b.mutex);
    const auto found = b.state.webviews.find(label);
    if (found == b.state.webviews.end()) return false;
    handler = found->second.on_navigation;
  }
  const bool allowed = !(handler && *handler) || (*handler)(NavigationRequest{label, url, raw, frame});
  const std::string href = url.href();
  Lock held(b.mutex);
  if (b.state.recording) b.state.navigations.push_back({label, href, std::string(raw), frame, source, allowed});
  const auto found = b.state.webviews.find(label);
  if (allowed && top_frame && found != b.state.webviews.end()) {
    load_top_frame(b, label, found->second, href, std::nullopt);
  }
  return allowed;
}

// Runs tasks until the queue is empty (or, when `wait`, until an exit is requested).
std::size_t run_tasks(bool wait) {
  Backend& b = backend();
  std::size_t count = 0;
  for (;;) {
    std::function<void()> task;
    {
      Lock held(b.mutex);
      if (wait) b.wake.wait(held, [&] { return b.state.exit_code || !b.state.tasks.empty(); });
      if (b.state.exit_code || b.state.tasks.empty()) return count;
      task = std::move(b.state.tasks.front());
      b.state.tasks.pop_front();
    }
    run_guarded("Hauptthread", task);
    ++count;
  }
}

Result change_window(std::string_view operation, std::string_view label, std::string argument,
                     const std::function<std::optional<std::string>(State&, WindowState&)>& change) {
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

bool usable(const Monitor& monitor) {
  return std::isfinite(monitor.scale) && monitor.scale > 0 && monitor.width > 0 && monitor.height > 0;
}

}  // namespace

// ---------------------------------------------------------------- application and event loop

Result init_app() {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "init_app", "", "")) return std::unexpected(*error);
  if (b.state.main_thread && !on_main(b.state)) {
    mark_failed(b.state);
    return std::unexpected(std::string("Die Anwendung läuft schon auf einem anderen Thread."));
  }
  b.state.main_thread = std::this_thread::get_id();
  return {};
}

int run_event_loop() {
  Backend& b = backend();
  {
    Lock held(b.mutex);
    if (auto error = enter(b.state, "run_event_loop", "", "", Thread::main)) {
      err_line(*error);
      return fault_exit_code;
    }
  }
  run_tasks(true);
  std::deque<std::function<void()>> dropped;
  std::function<void()> hook;
  int code = 0;
  std::optional<std::filesystem::path> state_file;
  SavedWindows kept;
  {
    Lock held(b.mutex);
    b.state.loop_ended = true;
    dropped.swap(b.state.tasks);
    code = *b.state.exit_code;
    // Only an exit with code 0 is an orderly one.
    if (code == 0 && !b.state.exit_hook_ran) {
      b.state.exit_hook_ran = true;
      hook = b.state.exit_hook;
      state_file = b.state.window_state_file;
      for (const auto& [label, window] : b.state.windows) {
        if (b.state.window_state_keep && b.state.window_state_keep(label)) {
          kept[label] = SavedWindow{window.width, window.height, window.x, window.y, false};
        }
      }
    }
  }
  if (state_file) {
    SavedWindows all = read_saved_windows(*state_file);
    for (auto& [label, window] : kept) all[label] = window;
    if (auto saved = write_saved_windows(*state_file, all); !saved) err_line("QuenToriva: " + saved.error());
  }
  if (hook) run_guarded("Exit-Hook", hook);
  return code;
}

void exit_app(int code) {
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "exit_app", "", std::to_string(code));
  if (!b.state.exit_code) b.state.exit_code = code;
  b.wake.notify_all();
}

void persist_window_state(std::filesystem::path file, std::function<bool(std::string_view label)> keep) {
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "persist_window_state", "", file.string());
  b.state.window_state_file = std::move(file);
  b.state.window_state_keep = std::move(keep);
}

void set_exit_hook(std::function<void()> hook) {
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "set_exit_hook", "", "");
  b.state.exit_hook = std::move(hook);
}

Result run_on_main(std::function<void()> task) {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "run_on_main", "", "")) return std::unexpected(*error);
  if (b.state.loop_ended) {
    mark_failed(b.state);
    return std::unexpected(std::string("Die Ereignisschleife ist schon beendet."));
  }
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
  auto folder = xdg::user_data_folder(app_identifier, b.state.app_data_root);
  if (!folder) mark_failed(b.state);
  return folder;
}

// ---------------------------------------------------------------- monitors

std::optional<Monitor> primary_monitor() {
  Backend& b = backend();
  Lock held(b.mutex);
  if (enter(b.state, "primary_monitor", "", "")) return std::nullopt;
  return b.state.monitor;
}

// ---------------------------------------------------------------- web views

// The headless desktop is told each navigation's frame directly; it keeps the secret only.
void set_bridge_secret(std::string_view key, std::string_view value) {
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "set_bridge_secret", "", std::string(key));
  b.state.bridge_secret_key = std::string(key);
  b.state.bridge_secret = std::string(value);
}

Result navigate(std::string_view webview, const Url& url) {
  const std::string href = url.href();
  {
    Backend& b = backend();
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
  if (enter(b.state, "webview_url", std::string(webview), "")) return std::nullopt;
  const auto found = b.state.webviews.find(webview);
  if (found == b.state.webviews.end()) return std::nullopt;
  return found->second.url;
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
    if (!error && !webview.label.empty() && webview.label != window.label) {
      error = "Die Webansicht \"" + webview.label + "\" trägt nicht die Bezeichnung ihres Fensters \"" + window.label +
              "\".";
    }
    if (!error && !webview.url.empty()) {
      if (auto parsed = parse_url(webview.url)) {
        first = std::move(*parsed);
      } else {
        error = "Die Startadresse \"" + webview.url + "\" ist ungültig.";
      }
    }
    if (error) {
      mark_failed(b.state);
      return std::unexpected(*error);
    }

    WindowState state;
    state.label = window.label;
    state.title = window.title;
    state.width = window.width;
    state.height = window.height;
    state.min_width = window.min_width;
    state.min_height = window.min_height;
    state.x = window.x;
    state.y = window.y;
    state.decorations = window.decorations;
    state.resizable = window.resizable;
    state.visible = window.visible;
    state.prevent_overflow = window.prevent_overflow;
    if (window.prevent_overflow && b.state.monitor && usable(*b.state.monitor)) {
      const Monitor& monitor = *b.state.monitor;
      state.width = std::min(state.width, monitor.width / monitor.scale);
      state.height = std::min(state.height, monitor.height / monitor.scale);
    }
    if (b.state.window_state_file && b.state.window_state_keep && b.state.window_state_keep(window.label)) {
      const SavedWindows saved = read_saved_windows(*b.state.window_state_file);
      if (const auto found = saved.find(window.label); found != saved.end()) {
        state.width = found->second.width;
        state.height = found->second.height;
        state.x = found->second.x;
        state.y = found->second.y;
      }
    }
    if (window.visible && window.focused) {
      for (auto& [label, other] : b.state.windows) other.focused = false;
      state.focused = true;
    }
    b.state.windows.emplace(window.label, std::move(state));

    WebView view;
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

Result window_hide(std::string_view label) {
  return change_window("window_hide", label, "", [](State&, WindowState& w) -> std::optional<std::string> {
    w.visible = false;
    w.focused = false;
    return std::nullopt;
  });
}

Result window_focus(std::string_view label) {
  return change_window("window_focus", label, "", [](State& s, WindowState& w) -> std::optional<std::string> {
    for (auto& [other_label, other] : s.windows) other.focused = false;
    w.focused = true;
    return std::nullopt;
  });
}

Result window_set_icon(std::string_view label, const RgbaIcon& icon) {
  const std::string size = std::to_string(icon.width) + "x" + std::to_string(icon.height);
  return change_window("window_set_icon", label, size, [&icon](State&, WindowState& w) -> std::optional<std::string> {
    if (icon.width == 0 || icon.height == 0 ||
        icon.pixels.size() != std::size_t{icon.width} * std::size_t{icon.height} * 4) {
      return "Das Fenstersymbol hat ungültige Maße.";
    }
    w.icon = headless::WindowIcon{icon.width, icon.height, {icon.pixels.begin(), icon.pixels.end()}};
    return std::nullopt;
  });
}

// ---------------------------------------------------------------- single instance and deep links

std::expected<InstanceRole, std::string> claim_single_instance(std::string_view app_identifier,
                                                               const std::vector<std::string>& arguments,
                                                               SecondInstanceHandler on_second) {
  auto handler = std::make_shared<SecondInstanceHandler>(std::move(on_second));
  const std::string argument = joined(arguments, " ");
  {
    Backend& b = backend();
    Lock held(b.mutex);
    if (b.state.single_instance == SingleInstanceFlavour::in_process ||
        b.state.failures.contains("claim_single_instance")) {
      if (auto error = enter(b.state, "claim_single_instance", std::string(app_identifier), argument)) {
        return std::unexpected(*error);
      }
      if (b.state.in_process_role == InstanceRole::primary) b.state.on_second = handler;
      return b.state.in_process_role;
    }
  }
  // The real guard may wait for a starting primary: recorded once it has answered.
  auto role = xdg::claim_user_single_instance(app_identifier, arguments, [handler](xdg::Handover handover) {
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
    if (b.state.recording) b.state.opened.push_back(href);
    program = b.state.opener_program;
  }
  if (!program) return {};
  std::vector<std::string> arguments = xdg::opener_arguments(url);
  arguments.front() = program->string();
  return xdg::spawn_detached(arguments);
}

// ================================================================ test driver

namespace headless {

void reset() {
  State old;
  {
    Lock held(backend().mutex);
    old = std::exchange(backend().state, State{});
    backend().state.recording = true;
    backend().state.single_instance = SingleInstanceFlavour::in_process;
  }
  // `old` (tasks and handlers with their captures) goes here, outside the lock.
}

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
  backend().state.failures.insert_or_assign(std::string(operation), std::move(message));
}

void clear_failure(std::string_view operation) {
  Lock held(backend().mutex);
  if (const auto found = backend().state.failures.find(operation); found != backend().state.failures.end()) {
    backend().state.failures.erase(found);
  }
}

std::size_t run_pending_tasks() { return run_tasks(false); }

std::optional<int> requested_exit_code() {
  Lock held(backend().mutex);
  return backend().state.exit_code;
}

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

std::expected<void, std::string> set_window_minimized(std::string_view label, bool minimized) {
  Lock held(backend().mutex);
  const auto found = backend().state.windows.find(label);
  if (found == backend().state.windows.end()) return std::unexpected(no_window(label));
  found->second.minimized = minimized;
  if (minimized) found->second.focused = false;
  return {};
}

std::optional<WebViewState> webview_state(std::string_view label) {
  Lock held(backend().mutex);
  const auto found = backend().state.webviews.find(label);
  if (found == backend().state.webviews.end()) return std::nullopt;
  return WebViewState{std::string(label), found->second.init_script, found->second.url};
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
                                                     std::optional<bool> top_frame) {
  {
    Lock held(backend().mutex);
    if (!on_main(backend().state)) {
      return std::unexpected(std::string("Navigationen kommen nur auf dem Hauptthread an."));
    }
    if (!backend().state.webviews.contains(webview)) return std::unexpected(no_webview(webview));
  }
  const auto url = parse_url(raw);
  if (!url) return std::unexpected("Keine gültige Adresse: " + std::string(raw));
  return decide_and_load(std::string(webview), *url, raw, frame, top_frame.value_or(frame != FrameKind::sub),
                         NavigationSource::page);
}

std::expected<void, std::string> simulate_page_load(std::string_view webview, std::string_view url,
                                                    std::optional<std::string> title) {
  Lock held(backend().mutex);
  const auto found = backend().state.webviews.find(webview);
  if (found == backend().state.webviews.end()) return std::unexpected(no_webview(webview));
  load_top_frame(backend(), std::string(webview), found->second, std::string(url), std::move(title));
  return {};
}

std::expected<void, std::string> simulate_title_change(std::string_view webview, std::string title) {
  Lock held(backend().mutex);
  if (!backend().state.webviews.contains(webview)) return std::unexpected(no_webview(webview));
  post(backend(), [label = std::string(webview), title = std::move(title)] { deliver_title(label, title); });
  return {};
}

void set_page_title(std::string url, std::string title) {
  Lock held(backend().mutex);
  backend().state.page_titles.insert_or_assign(std::move(url), std::move(title));
}

void set_single_instance_flavour(SingleInstanceFlavour flavour) {
  Lock held(backend().mutex);
  backend().state.single_instance = flavour;
}

void set_single_instance_role(InstanceRole role) {
  Lock held(backend().mutex);
  backend().state.in_process_role = role;
}

std::expected<void, std::string> simulate_second_instance(std::vector<std::string> arguments,
                                                          std::string working_folder) {
  Lock held(backend().mutex);
  const auto handler = backend().state.on_second;
  if (!handler) return std::unexpected(std::string("Keine Einzelinstanz beansprucht."));
  if (backend().state.loop_ended) return std::unexpected(std::string("Die Ereignisschleife ist schon beendet."));
  post(backend(), [handler, arguments = std::move(arguments), working_folder = std::move(working_folder)]() mutable {
    if (*handler) (*handler)(std::move(arguments), std::move(working_folder));
  });
  return {};
}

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

void set_app_data_root(std::optional<std::filesystem::path> root) {
  Lock held(backend().mutex);
  backend().state.app_data_root = std::move(root);
}

std::vector<std::string> opened_urls() {
  Lock held(backend().mutex);
  return backend().state.opened;
}

void set_opener_program(std::optional<std::filesystem::path> program) {
  Lock held(backend().mutex);
  backend().state.opener_program = std::move(program);
}

}  // namespace headless
}  // namespace qv::platform
