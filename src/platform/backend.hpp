// The seam between the front (front/*.cpp, the one implementation of platform.hpp) and a backend
// (headless/ or gtk/, chosen at link time). A backend only talks to its toolkit: the front has
// already applied the thread rule and checked labels and arguments, so a backend may assume that
// labels exist (a window's label names a window) and arguments are valid. Calls that run "on the
// main thread" are only made there. The front calls down into the backend; the backend reaches the
// front only through the Upcalls record it is given at start, so no backend includes the front.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/url.hpp"
#include "platform/desktop_integration.hpp"
#include "platform/dialogs.hpp"
#include "platform/event_loop.hpp"
#include "platform/monitors.hpp"
#include "platform/notifications.hpp"
#include "platform/opener.hpp"
#include "platform/os_facts.hpp"
#include "platform/push_channel.hpp"
#include "platform/single_instance.hpp"
#include "platform/tray.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "platform/window_state_file.hpp"

namespace qv::platform {

// The largest logical coordinate and size the toolkit takes; a backend clamps to it.
inline constexpr double max_coordinate = 32767.0;

// What the queries from any thread answer about a web view (and the window of a window's own).
struct ViewFacts {
  bool child = false;               // a child web view; else a window's own, labelled as its window
  std::optional<std::string> url;   // the address shown, none before the first load
  PhysicalSize inner;               // windows: inner size in physical pixels
  double scale = 1.0;               // windows: scale factor
};

// Where a new window goes: its spec, shrunk to the monitor when asked, then the saved state.
struct Placement {
  double width = 0, height = 0;
  std::optional<double> x, y;
  bool maximized = false;
  bool centered = false;
};

// A monitor with a working area and a finite positive scale.
bool usable(const Monitor& monitor);

}  // namespace qv::platform

namespace qv::platform::backend {

// ---------------------------------------------------------------- start

// What the front offers its backend. Before start a backend sees these defaults: nothing is known.
struct Upcalls {
  std::function<bool()> on_main_thread = [] { return false; };
  // Main thread, as web views and windows change: records what the queries from any thread answer.
  std::function<void(std::string_view label, ViewFacts facts)> note_view = [](std::string_view, ViewFacts) {};
  std::function<void(std::string_view label)> forget_view = [](std::string_view) {};
  // Whether the address carries the bridge secret of set_bridge_secret.
  std::function<bool(const Url& url)> carries_bridge_secret = [](const Url&) { return false; };
  // Main thread: a message on the bridge channel of `webview`, judged as platform.hpp says and, when
  // it counts, asked of the web view's navigation handler.
  std::function<void(std::string_view webview, std::string_view message, const NavigationHandler& handler)>
      deliver_bridge_message = [](std::string_view, std::string_view, const NavigationHandler&) {};
  // Main thread: the window event handler's answer (true without a handler or when it throws).
  std::function<bool(std::string_view label, WindowEvent event)> deliver_window_event =
      [](std::string_view, WindowEvent) { return true; };
  // The code of the first exit_app, if any.
  std::function<std::optional<int>()> requested_exit_code = [] { return std::optional<int>(); };
  // The per-user single-instance guard; later starts reach `on_second` through the main queue.
  std::function<std::expected<InstanceRole, Error>(std::string_view app_identifier,
                                                   const std::vector<std::string>& arguments,
                                                   SecondInstanceHandler on_second)>
      claim_user_single_instance = [](std::string_view, const std::vector<std::string>&, SecondInstanceHandler) {
        return std::expected<InstanceRole, Error>(
            std::unexpected(Error{ErrorKind::other, "Die Plattform ist noch nicht gestartet."}));
      };
  // Forgets the main thread, handlers, settings and everything recorded (a test desktop's reset).
  std::function<void()> forget_everything = [] {};
  // exit_app: asks the event loop to end with `code`.
  std::function<void(int code)> exit_app = [](int) {};
};

// Every platform.hpp function reports its call first, before any check. A backend may record it
// and may fail it at once (a test desktop's failure switch): `failure` is then the call's error.
struct Call {
  std::string_view operation;  // the function's name
  std::string_view label;      // the window or web view it concerns, an identifier, or ""
  std::string_view argument;   // its argument as text
};
using CallId = std::uint64_t;
struct Entered {
  CallId id = 0;
  std::optional<Error> failure;
};
// What a backend may want to hear of every call; either may be empty.
struct CallHooks {
  std::function<Entered(const Call& call)> enter;
  // The call ended with an error after all.
  std::function<void(CallId id)> call_failed;
};

// Called once by the front, before anything else reaches the backend; any thread.
CallHooks start(Upcalls front);
// The record given to start, or the defaults before it. Any thread.
const Upcalls& upcalls();
// For a backend's start: keeps `front` for upcalls().
void keep_upcalls(Upcalls front);

// ---------------------------------------------------------------- event loop (any thread unless said)

// Starts the toolkit for `product`; the calling thread becomes the main thread.
[[nodiscard]] Result init(const Product& product);
// Main thread: runs the loop until stop_loop (at once when it was already asked), then closes the
// queue: queued tasks are dropped and post refuses.
void run_loop();
void stop_loop();
// Queues `task` to the main thread; false once the queue is closed (the task is dropped). An empty
// task queues nothing and answers the same.
bool post(std::function<void()> task);
// The same for work that may wait until nothing more urgent is ready (the page, input, drawing).
bool post_when_idle(std::function<void()> task);
// The same for the creation of the child web view `label` (a test desktop may hold the caller).
bool post_child_creation(std::string_view label, std::function<void()> task);
// Where the application's data folder lies when not the platform's convention.
std::optional<std::filesystem::path> app_data_root();
// Main thread.
[[nodiscard]] std::expected<Monitor, Error> primary_monitor();
// Main thread: every monitor, the primary one first; empty when none is known.
std::vector<Monitor> monitors();

// ---------------------------------------------------------------- what the main thread sees

// Main thread: the facts of the web view `label` now (none when there is none), also told to the
// front (upcalls().note_view or forget_view). Besides, a backend tells the front whenever they change.
std::optional<ViewFacts> view_facts(std::string_view label);
// Main thread: the window's size, position and maximised state, as kept across runs.
SavedWindow window_placement(std::string_view label);

// ---------------------------------------------------------------- windows (main thread)

// Builds the window at `place` with its web view, then asks about and loads `first` (as written in
// `webview.url`) when given. `spec.label` is free and the web view carries it.
void create_window(const WindowSpec& spec, const Placement& place, WebViewSpec webview,
                   const std::optional<Url>& first);
void window_unminimize(std::string_view label);
void window_show(std::string_view label);
void window_hide(std::string_view label);
// `activation_token`: usable (xdg::usable_activation_token) or empty.
void window_focus(std::string_view label, std::string_view activation_token);
void window_set_icon(std::string_view label, const RgbaIcon& icon);
void window_minimize(std::string_view label);
void window_maximize(std::string_view label);
void window_unmaximize(std::string_view label);
bool window_is_maximized(std::string_view label);
void window_request_close(std::string_view label);
[[nodiscard]] Result window_start_dragging(std::string_view label);
void window_center(std::string_view label);
void window_set_size(std::string_view label, double width, double height);
void window_set_position(std::string_view label, double x, double y);
[[nodiscard]] Result window_set_progress(std::string_view label, ProgressStatus status, std::optional<std::uint64_t> value);

// ---------------------------------------------------------------- web views (main thread)

// Asks the web view's navigation handler about the shell's navigation and loads it when allowed.
void navigate(std::string_view webview, const Url& url);
void evaluate_script(std::string_view webview, std::string script);
// Lays a new child web view over `window` (its label is free), then asks about and loads `first`.
void create_child_webview(std::string_view window, const WebViewBounds& bounds, WebViewSpec webview,
                          const std::optional<Url>& first);
void webview_show(std::string_view webview);
void webview_hide(std::string_view webview);
void webview_focus(std::string_view webview);
void webview_close(std::string_view webview);  // a child web view
void webview_set_position(std::string_view webview, double x, double y);
void webview_set_size(std::string_view webview, double width, double height);

// ---------------------------------------------------------------- dialogs (main thread)

// Shows the dialog (its parent, when named, is a window); `on_answer` runs once, on a worker thread.
void show_message_dialog(MessageDialog dialog, DialogAnswerHandler on_answer);

// ---------------------------------------------------------------- desktop services

[[nodiscard]] std::expected<bool, Error> autostart_entry_enabled();
[[nodiscard]] Result autostart_entry_enable();
[[nodiscard]] Result autostart_entry_disable();

[[nodiscard]] std::expected<void, AsyncFailure> startup_task_open(std::string_view task_id);
[[nodiscard]] std::expected<std::int32_t, Error> startup_task_state(std::string_view task_id);
[[nodiscard]] std::expected<std::int32_t, AsyncFailure> startup_task_request_enable(std::string_view task_id);
[[nodiscard]] Result startup_task_disable(std::string_view task_id);

// A jump list in the making; each ending frees it.
struct JumpListDraft;
[[nodiscard]] std::expected<JumpListDraft*, Error> jump_list_begin(std::string_view app_id);
[[nodiscard]] Result jump_list_add_task(JumpListDraft* draft, const JumpListTask& task);
[[nodiscard]] Result jump_list_commit(JumpListDraft* draft);
void jump_list_abort(JumpListDraft* draft);
// Ends a draft whose commit failed before it reached the backend; the committed list stays.
void jump_list_drop(JumpListDraft* draft);

[[nodiscard]] std::expected<InstanceRole, Error> claim_single_instance(std::string_view app_identifier,
                                                         const std::vector<std::string>& arguments,
                                                         SecondInstanceHandler on_second);
[[nodiscard]] Result register_deep_link_schemes(const std::vector<std::string>& schemes);
std::optional<std::string> package_app_user_model_id();
void set_process_app_user_model_id(std::string_view id);
std::string_view runtime_name();
[[nodiscard]] Result open_url(const Url& url);

// Any thread; the title is not empty.
[[nodiscard]] Result show_notification(std::string_view title, std::string_view body, NotificationDone on_done);

// Any thread; the front has checked the package identity. Unknown or closed handles: not_found.
[[nodiscard]] std::expected<PushChannelRequest, Error> request_push_channel();
[[nodiscard]] std::expected<PushChannel, Error> push_channel_wait(PushChannelRequest request);
[[nodiscard]] std::expected<std::string, Error> push_channel_uri(PushChannel channel);
[[nodiscard]] std::expected<std::uint64_t, Error> push_channel_add_received_handler(PushChannel channel,
                                                                      std::function<void()> on_received);
[[nodiscard]] Result push_channel_remove_received_handler(PushChannel channel, std::uint64_t registration);
[[nodiscard]] Result push_channel_close(PushChannel channel);

// ---------------------------------------------------------------- diagnostics (any thread)

// The folder under which /proc/net and /sys/class/net are read ("/" for the machine's own); none:
// no network is known.
std::optional<std::filesystem::path> network_root();
std::optional<std::uint64_t> total_physical_memory();
// The folder under which the device's facts are read (/sys, /proc, /etc, /usr; "/" for the
// machine's own); none: nothing is known of the device.
std::optional<std::filesystem::path> device_root();

}  // namespace qv::platform::backend

// ---------------------------------------------------------------- toasts

namespace qv::platform::backend {

// Any thread; the front has checked the toast.
[[nodiscard]] Result show_toast(Toast toast, ToastActivated on_activated, NotificationDone on_done);

}  // namespace qv::platform::backend

// ---------------------------------------------------------------- tray

namespace qv::platform::backend {

// Main thread. The front has checked the TraySpec (icon, ids) and that no tray exists yet. The
// handlers are called on the main thread, never inside a backend call of the front.
[[nodiscard]] Result create_tray(TraySpec spec);
// Main thread; `id` names an item of the tray's menu.
void tray_set_text(std::string_view id, const std::string& text);
// Any thread: whether a host shows the tray icon now.
bool tray_registered();

}  // namespace qv::platform::backend
