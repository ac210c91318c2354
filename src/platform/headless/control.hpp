// Test driver of the headless desktop: what the shell did, simulated engine and user events,
// failure switches. Only tests and test helpers include this.
//
// The process starts in the product state: real single-instance guard, no monitor, and no logs kept
// (records, navigations, evaluated scripts, opened addresses), so a long run does not grow. reset()
// puts the backend in the test state: everything forgotten, logs kept, and the in-process single
// instance, so that no test touches the user's runtime folder by accident.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_integration.hpp"
#include "platform/dialogs.hpp"
#include "platform/monitors.hpp"
#include "platform/notifications.hpp"
#include "platform/single_instance.hpp"
#include "platform/tray.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"

namespace qv::platform::headless {

// ---------------------------------------------------------------- state and records

// Forgets every window, web view, task, handler, record, switch and setting; the next init_app
// picks the main thread again.
void reset();

// One call of a platform function: its name as in platform.hpp ("create_window", "navigate",
// "open_url" ...), the window or web-view label it concerns (or the app identifier, or ""), its
// argument as text (an address, a script, a code), and whether it ended with an error.
struct Record {
  std::string operation;
  std::string label;
  std::string argument;
  bool failed = false;
};
std::vector<Record> records();
std::vector<Record> records_of(std::string_view operation);
void clear_records();
// Off: no further logs are kept (records, navigations, evaluated scripts, opened addresses), as in
// the product state; what was kept stays. reset() turns it back on. For benchmarks that call the
// same operation millions of times.
void set_recording(bool on);

// While set, the operation records its call and fails with `message` (ErrorKind::other), before
// any check of thread, label or argument (functions with an optional result give none). Names as in
// Record::operation.
void set_failure(std::string_view operation, std::string message);
void clear_failure(std::string_view operation);

// ---------------------------------------------------------------- main-thread queue

// Runs queued main-thread tasks (and those they queue) on the calling thread until none is left or
// an exit was requested; gives the number run. Engine events (page loads, titles) and second starts
// arrive through this queue, as they would through the real event loop.
std::size_t run_pending_tasks();
// The code passed to the first exit_app, if any.
std::optional<int> requested_exit_code();

// ---------------------------------------------------------------- monitors

// None: primary_monitor answers that no monitor is connected.
void set_primary_monitor(std::optional<Monitor> monitor);

// ---------------------------------------------------------------- windows

struct WindowIcon {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

struct WindowState {
  std::string label;
  std::string title;
  double width = 0, height = 0;  // inner size, logical pixels
  std::optional<double> min_width, min_height;
  std::optional<double> x, y;  // logical position; absent: the system's choice
  bool decorations = true;
  bool resizable = true;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool prevent_overflow = false;
  std::optional<WindowIcon> icon;
  bool maximized = false;
  // While maximised (with a known monitor the window fills its working area): the size and
  // position it goes back to.
  struct Normal {
    double width = 0, height = 0;
    std::optional<double> x, y;
  };
  std::optional<Normal> normal;
  bool centered = false;        // centred on the screen by its spec or window_center; moving it clears this
  std::optional<double> scale;  // set_window_scale; none: the primary monitor's, else 1
  std::string activation_token;  // of the last window_focus ("" without one)
  ProgressStatus progress = ProgressStatus::none;
  std::optional<std::uint64_t> progress_value;
};
std::optional<WindowState> window_state(std::string_view label);
// The user minimises or restores the window.
[[nodiscard]] std::expected<void, std::string> set_window_minimized(std::string_view label, bool minimized);
// The window moves to a monitor with this scale (none: back to the primary monitor's).
[[nodiscard]] std::expected<void, std::string> set_window_scale(std::string_view label, std::optional<double> scale);

// Maximising: a request, or the window manager on its own, changes the state and queues
// maximized_changed (and resized when the size changes); a request for the state the window is in
// changes nothing. While held, window_maximize and window_unmaximize wait, as for a window manager
// that answers later: the state stays until release_window_states carries them out, in order.
void hold_window_states(bool hold);
void release_window_states();
// The window manager maximises or restores the window on its own (its keys, a double click, snapping).
[[nodiscard]] std::expected<void, std::string> simulate_maximize(std::string_view label, bool maximized);

// Window events reach the handler of set_window_event_handler through the main queue, as from the
// system. window_request_close queues the same close request as the user's close button: the handler
// sees close_requested; when it allows (or there is no handler) the window and all its web views are
// gone at once, and `destroyed` is queued. window_set_size / window_set_position queue resized / moved;
// window_focus queues focus_lost for the window that had the focus, then focus_gained for this one.
//
// The user clicks the window's close button.
[[nodiscard]] std::expected<void, std::string> simulate_close_request(std::string_view label);
// The user resizes the window (logical inner size): queues resized.
[[nodiscard]] std::expected<void, std::string> simulate_resize(std::string_view label, double width, double height);
// The window gains or loses the focus: queues focus_gained or focus_lost.
[[nodiscard]] std::expected<void, std::string> simulate_focus(std::string_view label, bool focused);
// The system destroys the window without asking: it and its web views are gone, `destroyed` is queued.
[[nodiscard]] std::expected<void, std::string> simulate_destroy(std::string_view label);

// ---------------------------------------------------------------- web views

struct WebViewState {
  std::string label;
  std::string init_script;
  std::optional<std::string> url;  // the address shown, none before the first allowed load
  std::string window;              // the window it lies in (its own label for a window's web view)
  bool child = false;
  WebViewBounds bounds;  // logical; child web views only
  bool visible = true;
  bool focused = false;
  std::string channel_script;
};
// Closed child web views and those of a destroyed window are gone.
std::optional<WebViewState> webview_state(std::string_view label);

// Child web views. add_child_webview queues its creation task ("add_child_webview" is recorded when
// that task runs, on the main thread). While held, a caller of add_child_webview off the main thread
// (a loader) waits before queueing until release_child_webview lets it go; turning the hold off lets
// every waiting caller go; reset() makes them give up without queueing (their on_added is dropped).
void hold_child_webviews(bool hold);
// Waits until a caller with a child web view of this label is held; false on timeout.
bool wait_for_held_child_webview(std::string_view label, std::chrono::milliseconds timeout);
// Lets the held caller go; returns once its creation task is queued.
[[nodiscard]] std::expected<void, std::string> release_child_webview(std::string_view label);
// Waits until at least `count` main-thread tasks are queued (e.g. by another thread); false on timeout.
bool wait_for_queued_tasks(std::size_t count, std::chrono::milliseconds timeout);

// Scripts passed to evaluate_script for this web view, oldest first.
std::vector<std::string> evaluations(std::string_view webview);

enum class NavigationSource {
  initial,  // the first address of a new web view
  shell,    // navigate()
  page,     // simulate_navigation(): a link, a form, a script or the user
  channel,  // simulate_bridge_message(): a message on the bridge channel that was asked about
};
struct NavigationRecord {
  std::string webview;
  std::string url;  // the parsed target, serialised
  std::string raw;  // the target as the engine reported it
  FrameKind frame = FrameKind::top;
  NavigationSource source = NavigationSource::shell;
  bool allowed = false;
  bool user_gesture = false;
  bool at_response = false;
};
// Every navigation the handlers were asked about, in order, with their verdicts.
std::vector<NavigationRecord> navigations();

// A navigation started by the page or the user: parses `raw`, asks the web view's navigation
// handler synchronously (frame, user gesture and stage as given) and gives its verdict. An allowed
// navigation that loads the top frame (`top_frame`; by default every frame but `sub`) makes the
// address current and queues the page-load events started, title (when one is set for the address),
// finished. On the main thread only.
struct NavigationDetails {
  bool user_gesture = false;  // the engine reports it as the user's
  bool at_response = false;   // asked at the response of the top frame's main resource
};
[[nodiscard]] std::expected<bool, std::string> simulate_navigation(std::string_view webview, std::string_view raw,
                                                     FrameKind frame = FrameKind::top,
                                                     std::optional<bool> top_frame = std::nullopt,
                                                     NavigationDetails details = {});
// A script of the page posts `message` on the bridge channel (platform.hpp), which the desktop offers
// in web views with an initialisation script: judged by the front, asked of the handler when it
// counts (and then recorded), never loaded. On the main thread only.
[[nodiscard]] std::expected<void, std::string> simulate_bridge_message(std::string_view webview, std::string_view message);
// A load that bypasses the navigation decision (a reload, history): makes `url` current and queues
// started, title (`title`, else the one set for the address), finished.
[[nodiscard]] std::expected<void, std::string> simulate_page_load(std::string_view webview, std::string_view url,
                                                    std::optional<std::string> title = std::nullopt);
// The document changes its title: queues a title event.
[[nodiscard]] std::expected<void, std::string> simulate_title_change(std::string_view webview, std::string title);
// The document title a page at `url` (serialised form) reports when it loads.
void set_page_title(std::string url, std::string title);

// ---------------------------------------------------------------- dialogs

// Shown message dialogs ("show_message_dialog" records the parent as label, the title as argument)
// stay open until answered, oldest first.
std::vector<MessageDialog> open_dialogs();
// Answers the oldest open dialog: runs its handler on a new thread and joins it before returning.
// A `button` answer must name one of the dialog's buttons.
[[nodiscard]] std::expected<void, std::string> answer_dialog(DialogAnswer answer);

// ---------------------------------------------------------------- start at sign-in

// The per-user entry (failure switches "autostart_entry_enabled", "autostart_entry_enable",
// "autostart_entry_disable").
bool autostart_entry();
// The packaged start-up task: its state, or none when the program has no such task (then opening it
// fails when awaited). Failure switches: "startup_task_open" and "startup_task_request_enable" fail
// when started (AsyncFailure::Stage::start), "startup_task_open_wait" and
// "startup_task_request_enable_wait" when awaited (Stage::wait); "startup_task_state" and
// "startup_task_disable" fail their call. The task id is recorded as label.
void set_startup_task_state(std::optional<std::int32_t> state);
std::optional<std::int32_t> startup_task_state_now();
// The state a request to enable gives (and leaves). Unset: a disabled task (0) becomes enabled (2),
// any other keeps its state, as the user or a policy decided it.
void set_startup_task_enable_result(std::optional<std::int32_t> state);

// ---------------------------------------------------------------- jump list

// Failure switches: "jump_list_begin", "jump_list_commit", "jump_list_add_task" (every task) and
// "jump_list_add_task:<argument>" (only the task with that argument). A failed commit frees the build
// and keeps the list committed before.
struct JumpListState {
  std::optional<std::string> app_id;  // of the last commit; none before any
  std::vector<JumpListTask> tasks;    // as committed
  bool last_aborted = false;          // the last build ended with jump_list_abort
  std::size_t open_builds = 0;        // begun and neither committed nor aborted
};
JumpListState jump_list();

// ---------------------------------------------------------------- single instance

enum class SingleInstanceFlavour {
  in_process,  // claim_single_instance answers with the role set below; second starts are simulated
  real,        // the per-user socket guard, as in the product
};
void set_single_instance_flavour(SingleInstanceFlavour flavour);
// What an in-process claim answers (primary unless set).
void set_single_instance_role(InstanceRole role);
// A later start of the program: queues the claimed handler with these values on the main queue.
[[nodiscard]] std::expected<void, std::string> simulate_second_instance(std::vector<std::string> arguments,
                                                          std::string working_folder,
                                                          std::string activation_token = {});

// ---------------------------------------------------------------- deep links, identity, folders

// The schemes of the last register_deep_link_schemes.
std::vector<std::string> deep_link_schemes();
void set_package_app_user_model_id(std::optional<std::string> id);
// The id of the last set_process_app_user_model_id.
std::optional<std::string> process_app_user_model_id();
// Where app_data_folder creates the application's folder; none: the platform's convention.
void set_app_data_root(std::optional<std::filesystem::path> root);

// ---------------------------------------------------------------- opener

// Addresses passed to open_url (serialised), oldest first.
std::vector<std::string> opened_urls();
// When set, open_url also starts this program for real, with the argument vector of the real
// opener and this program in place of xdg-open.
void set_opener_program(std::optional<std::filesystem::path> program);

// ---------------------------------------------------------------- notifications

// Notifications shown (failure switch "show_notification"), oldest first.
struct ShownNotification {
  std::string title;
  std::string body;
  bool operator==(const ShownNotification&) const = default;
};
std::vector<ShownNotification> notifications();

// ---------------------------------------------------------------- push channel

// Only with a package identity (set_package_app_user_model_id) does request_push_channel work. Every
// step can fail (failure switches "request_push_channel", "push_channel_wait", "push_channel_uri",
// "push_channel_add_received_handler", "push_channel_remove_received_handler", "push_channel_close")
// or stall: while a step is held, its callers wait until release_push_step lets one go; turning the
// hold off or reset() lets every waiting caller go.
void hold_push_step(std::string_view operation, bool hold);
// Waits until a caller of the held step waits; false on timeout.
bool wait_for_held_push_step(std::string_view operation, std::chrono::milliseconds timeout);
// Lets one waiting caller (or the next one to come) of a held step go.
void release_push_step(std::string_view operation);

// New channels give the address "https://<push-channel host>/channel/<id>".

struct PushChannelState {
  std::uint64_t id = 0;
  std::string uri;
  std::size_t handlers = 0;  // installed and not removed
  bool closed = false;
};
// Every channel made, in order.
std::vector<PushChannelState> push_channels();
// A notification arrives on the channel: every installed handler runs on a thread of its own, which
// is joined before this returns. Gives the number of handlers run; an unknown or closed channel runs
// none.
std::size_t deliver_push_notification(std::uint64_t channel);

// ---------------------------------------------------------------- tray

// The tray as created, with every text change carried out since (failure switches "create_tray",
// "tray_set_text").
struct TrayState {
  WindowIcon icon;
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  bool menu_on_left_click = false;
};
std::optional<TrayState> tray();
// Every text change carried out on the main thread, oldest first.
struct TrayTextChange {
  std::string id;
  std::string text;
  bool operator==(const TrayTextChange&) const = default;
};
std::vector<TrayTextChange> tray_text_changes();
// The user chooses the menu item `id` (an enabled item of the menu): the menu handler is queued to
// the main queue, as the desktop delivers it.
[[nodiscard]] std::expected<void, std::string> simulate_tray_menu_event(std::string_view id);
// The pointer does `event` on the icon: the icon handler is queued to the main queue.
[[nodiscard]] std::expected<void, std::string> simulate_tray_icon_event(TrayIconEvent event);
// Whether the desktop has a tray host that takes the icon (yes after reset). A change while the tray
// exists queues its host handler to the main queue.
void set_tray_host(bool present);

}  // namespace qv::platform::headless

// ---------------------------------------------------------------- toasts

namespace qv::platform::headless {

// Toasts shown (failure switch "show_toast"), oldest first, numbered from 1.
struct ShownToast {
  std::uint64_t id = 0;
  Toast toast;
  std::string xml;  // the toast in the Windows toast schema
  bool closed = false;  // activated, or closed on the desktop past pending_toasts_limit
  bool operator==(const ShownToast&) const = default;
};
std::vector<ShownToast> toasts();
// The user chooses an action ("" for the toast itself): the handler runs on a thread of its own,
// joined before this returns. False for an unknown toast or one already closed.
bool activate_toast(std::uint64_t id, const std::string& arguments);

}  // namespace qv::platform::headless
