// The desktop the shell runs on: event loop, windows, monitors, web views, single instance, deep
// links and the opener. Records and free functions; the backend (headless or GTK) is chosen at link
// time. Window, web-view and dialog calls run on the main thread; other threads use run_on_main.
// Queries marked "from any thread" never wait for the main thread: they answer from what the main
// thread last recorded under a lock (kept as windows and web views change; a main-thread caller
// records first), so every thread gets the same answer.
// Failures are qv::Error values: a main-thread call from another thread fails with
// ErrorKind::wrong_thread, an unknown window or web view with not_found, a refused argument with
// invalid_argument; the message is German.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/url.hpp"

namespace qv::platform {

using Result = std::expected<void, Error>;

// ---------------------------------------------------------------- application and event loop

// The product as the desktop names it; the platform knows nothing of it beyond this record.
struct Product {
  std::string app_identifier;      // names the desktop entry, the icon and the data folders
  std::string name;                // the application's name in notifications and entries
  std::string desktop_categories;  // the menu categories of the application entry ("Education;")
  std::string push_channel_host;   // the host of the addresses the test desktop's push channels get
};

// Starts the backend for `product`; must be called once on the thread that becomes the main thread.
// Without a product nothing is named after it (a test's desktop).
Result init_app(Product product = {});

// Runs the event loop until exit_app; then runs the exit hook (orderly exits only) and returns the
// requested code. The caller ends the process with it.
int run_event_loop();

// Asks the event loop to end with `code`. From any thread. The exit hook runs once, first.
void exit_app(int code);

// Called once when the application exits in order.
void set_exit_hook(std::function<void()> hook);

// Queues `task` to run on the main thread. From any thread. Fails only when the loop has ended.
Result run_on_main(std::function<void()> task);

bool is_main_thread();

// The per-user folder for the application's own data (settings store, window state), created
// with mode 0700 when missing. An identifier that is no folder name is invalid_argument, an unknown
// home not_found, a folder that cannot be made io.
std::expected<std::filesystem::path, Error> app_data_folder(std::string_view app_identifier);

// ---------------------------------------------------------------- monitors

struct Monitor {
  // Working area in physical pixels (the monitor minus panels and taskbars).
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  double scale = 1.0;
  // False where the desktop tells no working area (Wayland, an X display without a window manager
  // that publishes one): the area is then the whole output, panels included.
  bool work_area_known = true;
};

// The primary monitor with a working area and a positive scale, or why there is none. Main thread.
std::expected<Monitor, Error> primary_monitor();

// ---------------------------------------------------------------- web views

enum class FrameKind { top, sub, unknown };

struct NavigationRequest {
  std::string_view webview;  // label of the web view that navigates
  const Url& url;            // parsed target
  std::string_view raw;      // the target as the engine reported it
  FrameKind frame;           // unknown when the engine cannot tell at this point
  bool user_gesture = false;  // the engine reports the navigation as the user's (a click, a key)
  // Asked once the address is about to become a top-level document without being a bridge request:
  // at the response of the top frame's main resource (also after a server redirect), when it fails,
  // or for a new window. A matched route is then cancelled without running.
  bool at_response = false;
};

// Synchronous decision on the main thread: true lets the navigation proceed.
using NavigationHandler = std::function<bool(const NavigationRequest&)>;
enum class PageLoadEvent { started, finished };
using PageLoadHandler = std::function<void(std::string_view webview, PageLoadEvent event, std::string_view url)>;
using TitleHandler = std::function<void(std::string_view webview, std::string_view title)>;

struct WebViewSpec {
  std::string label;
  std::string url;          // first address to load
  std::string init_script;     // runs at document start in the top frame only; empty: none
  std::string channel_script;  // the bridge channel's script (below); empty: no channel
  NavigationHandler on_navigation;
  PageLoadHandler on_page_load;
  TitleHandler on_title;
};

// The query key and value that only the top frame's initialisation script adds to bridge addresses.
// A backend that cannot tell frames apart at the navigation decision reports a navigation as
// FrameKind::top only when its address carries them; every other as it can tell. Main thread,
// before the first web view.
void set_bridge_secret(std::string_view key, std::string_view value);

// The bridge channel: a script message channel by this name that a backend whose engine has one
// offers in every web view with a channel script, so that the initialisation script hands its
// bridge addresses to the shell without navigating (a navigation of its own would replace one of
// the page's still under way). The channel exists only in a script world of the shell's own, in
// which the channel script alone runs (at document start, in the top frame only): no page or frame
// script sees it. A message still counts only by the secret: a text of at most max_bridge_message
// bytes that parses as an address carrying the bridge secret is asked about as the top frame's
// navigation to it (FrameKind::top, no gesture, not at the response); the verdict is dropped and
// nothing navigates. Every other message is dropped unasked.
inline constexpr std::string_view bridge_channel = "quentorivaBridge";
inline constexpr std::size_t max_bridge_message = 2 * 1024 * 1024;

Result navigate(std::string_view webview, const Url& url);
Result evaluate_script(std::string_view webview, std::string script);  // fire and forget
bool webview_exists(std::string_view webview);  // from any thread
// The address the web view currently shows, if any. From any thread.
std::optional<std::string> webview_url(std::string_view webview);

// Child web views lie over their window's own web view at a logical position and size.
struct WebViewBounds {
  double x = 0, y = 0, width = 1, height = 1;
};
using AddedHandler = std::function<void(Result added)>;
// Adds a child web view to `window`. From any thread: the creation is queued to the main thread and
// `on_added` runs there right after it, in the same task, with the outcome (also when creating
// fails). Once the event loop has ended nothing is queued and `on_added` is dropped. A new child is
// visible.
void add_child_webview(std::string_view window, WebViewSpec webview, WebViewBounds bounds, AddedHandler on_added);
Result webview_show(std::string_view webview);
Result webview_hide(std::string_view webview);
Result webview_focus(std::string_view webview);
Result webview_close(std::string_view webview);  // child web views only
// Logical; non-finite values and negative sizes are refused.
Result webview_set_position(std::string_view webview, double x, double y);
Result webview_set_size(std::string_view webview, double width, double height);
// Labels of every web view, in no particular order. From any thread.
std::vector<std::string> webview_labels();

// ---------------------------------------------------------------- windows

struct RgbaIcon {
  std::span<const std::uint8_t> pixels;  // straight RGBA, rows from the top
  std::uint32_t width = 0, height = 0;
};

struct WindowSpec {
  std::string label;  // also the label of its web view
  std::string title;
  double width = 800, height = 600;  // inner size, logical pixels
  std::optional<double> min_width, min_height;
  std::optional<double> x, y;  // logical position; absent: the system places it
  bool decorations = true;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  bool prevent_overflow = false;  // shrink to the monitor's working area
  bool centered = false;          // centred on the screen (x and y are then ignored)
};

// Builds a window holding one web view with the window's label.
Result create_window(const WindowSpec& window, WebViewSpec webview);
bool window_exists(std::string_view label);  // from any thread

Result window_unminimize(std::string_view label);
Result window_show(std::string_view label);
Result window_hide(std::string_view label);
// Gives the window the focus: the window event handler sees focus_lost for the window that had it
// and focus_gained for this one. `activation_token`, the token of the start that asked for the
// window (SecondStart), lets a desktop that raises windows only for one raise it. Where the desktop
// offers no way to raise a window, one that is not active is hidden and shown again.
Result window_focus(std::string_view label, std::string_view activation_token = {});
// Sides 1..4096 with width*height*4 bytes; others are refused.
Result window_set_icon(std::string_view label, const RgbaIcon& icon);

Result window_minimize(std::string_view label);
// The window manager carries maximise and unmaximise out later (or not at all): window_is_maximized
// answers the new state once the window event maximized_changed comes.
Result window_maximize(std::string_view label);
Result window_unmaximize(std::string_view label);
std::expected<bool, Error> window_is_maximized(std::string_view label);
// The same request the system's close button sends: the window event handler sees close_requested.
Result window_request_close(std::string_view label);
// Lets the user move the window with the mouse button that is down now.
Result window_start_dragging(std::string_view label);
Result window_center(std::string_view label);
// Inner size and position, logical; non-finite values and sizes not above zero are refused.
Result window_set_size(std::string_view label, double width, double height);
Result window_set_position(std::string_view label, double x, double y);

struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
};
// Inner size in physical pixels and the scale factor. From any thread.
std::expected<PhysicalSize, Error> window_inner_size(std::string_view label);
std::expected<double, Error> window_scale_factor(std::string_view label);

// The progress shown on the program's taskbar button; `value` 0..100 for normal, paused and error.
enum class ProgressStatus { none, indeterminate, normal, paused, error };
Result window_set_progress(std::string_view label, ProgressStatus status, std::optional<std::uint64_t> value);

// maximized_changed: the maximised state changed, asked for or done by the window manager itself
// (its keys, a double click on a title it draws, snapping).
enum class WindowEvent { close_requested, resized, moved, focus_gained, focus_lost, destroyed, maximized_changed };
// Main thread, for every window. For close_requested the result says whether the window may close
// (false keeps it open); it is ignored for the other events.
using WindowEventHandler = std::function<bool(std::string_view label, WindowEvent event)>;
void set_window_event_handler(WindowEventHandler handler);

// Keeps the size, position and maximised state of every window that `keep` accepts in `file`:
// restored when such a window is built (fitted to the monitors, see front/contract.hpp), saved when
// the application exits in order; a maximised window keeps its normal size and position.
void persist_window_state(std::filesystem::path file, std::function<bool(std::string_view label)> keep);

// ---------------------------------------------------------------- dialogs

struct MessageDialog {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // custom labels, in order; empty: a plain OK dialog
  std::string parent;                // label of the parent window; empty: none
  bool warning = false;              // shown as a warning
};
// A plain answer, or the label of the chosen custom button. Closing the dialog otherwise is cancel.
struct DialogAnswer {
  enum class Kind { yes, no, ok, cancel, button } kind = Kind::cancel;
  std::string label;  // for Kind::button
};
using DialogAnswerHandler = std::function<void(DialogAnswer answer)>;
// Shows the dialog without blocking (main thread). Once shown, `on_answer` runs exactly once, on a
// worker thread, also when the dialog is dismissed (cancel). When it cannot be shown the result is
// the error and `on_answer` never runs.
Result show_message_dialog(MessageDialog dialog, DialogAnswerHandler on_answer);

// ---------------------------------------------------------------- start at sign-in

// The per-user entry that starts this program with "--autostart" when the user signs in.
std::expected<bool, Error> autostart_entry_enabled();
Result autostart_entry_enable();
Result autostart_entry_disable();

// The packaged start-up task (processes with package identity only). Asynchronous system calls
// fail in one of two places: when they are started or when their result is awaited.
struct AsyncFailure {
  enum class Stage { start, wait } stage = Stage::start;
  Error error;
};
// The task's state as the system numbers it (0 disabled, 1 disabled by the user, 2 enabled,
// 3 disabled by policy, 4 enabled by policy; others possible).
std::expected<void, AsyncFailure> startup_task_open(std::string_view task_id);
std::expected<std::int32_t, Error> startup_task_state(std::string_view task_id);
std::expected<std::int32_t, AsyncFailure> startup_task_request_enable(std::string_view task_id);
Result startup_task_disable(std::string_view task_id);

// ---------------------------------------------------------------- jump list

struct JumpListTask {
  std::filesystem::path program;
  std::string argument;  // the only argument
  std::string title;
  std::string description;
  int icon_index = 0;
};
// A list of user tasks under an application id, built in steps like the system's own: begin, make
// each task's link (may fail on its own), add the links, commit; abort drops the list.
struct JumpListBuild;
std::expected<JumpListBuild*, Error> jump_list_begin(std::string_view app_id);
Result jump_list_add_task(JumpListBuild* build, const JumpListTask& task);
Result jump_list_commit(JumpListBuild* build);  // frees `build`
void jump_list_abort(JumpListBuild* build);     // frees `build`

// ---------------------------------------------------------------- single instance and deep links

// Becomes the primary instance or hands `arguments`, the working folder and the desktop's activation
// token of this start (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID) to it. On the primary,
// `on_second` runs on the main thread for every later start.
enum class InstanceRole { primary, secondary };
struct SecondStart {
  std::vector<std::string> arguments;  // the program path first
  std::string working_folder;
  std::string activation_token;  // lets window_focus raise a window where the desktop wants one; "": none
};
using SecondInstanceHandler = std::function<void(SecondStart start)>;
std::expected<InstanceRole, Error> claim_single_instance(std::string_view app_identifier,
                                                         const std::vector<std::string>& arguments,
                                                         SecondInstanceHandler on_second);

// Registers the program for the deep-link schemes (best effort on Linux).
Result register_deep_link_schemes(const std::vector<std::string>& schemes);

// ---------------------------------------------------------------- process and package identity

// The application user model id of the running package as read, or none without package identity.
std::optional<std::string> package_app_user_model_id();
// Sets the process's explicit application user model id (recorded; no effect on Linux).
Result set_process_app_user_model_id(std::string_view id);
// Full path of the running program, or none.
std::optional<std::filesystem::path> current_executable_path();

// Lower-case name of the desktop framework behind this backend, as the page is told it.
std::string_view runtime_name();

// ---------------------------------------------------------------- notifications

// What the desktop's notification service made of a notification: success once it took it, else
// the failure (timeout when the service did not answer). Runs once, on a thread other than the main
// thread, or inside the call when the desktop answers at once (the headless one).
using NotificationDone = std::function<void(Result)>;

// Summaries and bodies (and a toast's subtitle) are cleaned before they are shown: ill-formed UTF-8
// repaired, NUL and every other control character but line feed and tab removed, and a longer text
// cut at the last character boundary within its limit, "…" appended.
inline constexpr std::size_t notification_summary_limit = 256;
inline constexpr std::size_t notification_body_limit = 4096;
std::string notification_text(std::string_view text, std::size_t limit);

// A plain desktop notification with a title (not empty once cleaned) and a body. From any thread;
// never waits for the desktop. The result says whether it was refused; only when it was not,
// `on_done` gets what the desktop's service answered.
Result show_notification(std::string_view title, std::string_view body, NotificationDone on_done = {});

// ---------------------------------------------------------------- push channel

// A channel of the desktop's push service for this application; only a process with package
// identity has one (request_push_channel fails with not_found otherwise). The handles name what the
// backend keeps: one that is let go of without push_channel_close stays open. Every call from any
// thread; an unknown or closed handle gives not_found.
struct PushChannelRequest {
  std::uint64_t id = 0;
};
struct PushChannel {
  std::uint64_t id = 0;
};
// Asks for the channel; its making is awaited with push_channel_wait (once per request).
std::expected<PushChannelRequest, Error> request_push_channel();
// Blocks until the push service has made the channel or failed.
std::expected<PushChannel, Error> push_channel_wait(PushChannelRequest request);
std::expected<std::string, Error> push_channel_uri(PushChannel channel);
// `on_received` runs on a thread of the push service for every notification until it is removed;
// the result is its registration.
std::expected<std::uint64_t, Error> push_channel_add_received_handler(PushChannel channel,
                                                                      std::function<void()> on_received);
Result push_channel_remove_received_handler(PushChannel channel, std::uint64_t registration);
// Closes the channel; its handlers are no longer called.
Result push_channel_close(PushChannel channel);

// ---------------------------------------------------------------- opener

// Opens an address in the user's default browser or mail/telephone program; never through a shell.
Result open_url(const Url& url);

// ---------------------------------------------------------------- diagnostics: folders, processes, memory, network

// The family name of the running package, or none without package identity. From any thread.
std::optional<std::string> package_family_name();

// The folder the environment variable LOCALAPPDATA names; none when it is unset, empty or not an
// absolute path. From any thread.
std::optional<std::filesystem::path> local_app_data_folder();
// The same rule for a value as read (null: unset).
std::optional<std::filesystem::path> usable_local_app_data(const char* value);

// The per-user folder for what the application keeps on this machine only (its logs): on Linux
// <$XDG_STATE_HOME or ~/.local/state>/<app_identifier>, created with mode 0700 when missing. The
// kinds are app_data_folder's.
std::expected<std::filesystem::path, Error> local_data_folder(std::string_view app_identifier);

// What a finished program wrote and its exit code.
struct ProcessOutput {
  int exit_code = 0;
  std::string out;
  std::string err;
};
// Starts arguments[0] (searched on PATH when it has no slash) with exactly these arguments, never
// through a shell, standard input from /dev/null and both outputs captured (read together, so a
// full pipe never blocks it), and waits for it. Fails with not_found when the program cannot be
// started, invalid_argument for an empty vector, other when it ended by a signal. From any thread.
std::expected<ProcessOutput, Error> run_captured(const std::vector<std::string>& arguments);

// Shows a folder in the desktop's file manager (xdg-open with the folder as its one argument); does
// not wait, the child is reaped. The folder must be an absolute path.
Result open_folder(const std::filesystem::path& folder);

// The installed physical memory in bytes, or none when unknown. From any thread.
std::optional<std::uint64_t> total_physical_memory();

// The connection profile the system uses for the internet, as far as it knows it.
enum class NetworkKind { wlan, wwan, other };
enum class ConnectivityLevel { none, local, constrained, internet };
enum class NetworkCost { unknown, unrestricted, fixed, variable };
struct InternetProfile {
  NetworkKind kind = NetworkKind::other;
  ConnectivityLevel connectivity = ConnectivityLevel::none;
  std::optional<std::uint32_t> signal_bars;  // as the system reports them, unbounded
  NetworkCost cost = NetworkCost::unknown;
  bool roaming = false;
  bool operator==(const InternetProfile&) const = default;
};
// None when no connection leads to the internet. From any thread.
std::optional<InternetProfile> internet_connection_profile();

}  // namespace qv::platform

// ---------------------------------------------------------------- toasts

namespace qv::platform {

// A toast as the application builds it and every desktop draws it (the Windows toast schema's
// elements: render_toast_xml in platform/toast_xml.hpp writes it in that schema).

// `system_default`: the toast names no sound and the desktop plays its usual one.
enum class ToastSound { system_default, im, reminder, sms };

// `reminder` keeps the toast on screen until the user acts.
enum class ToastScenario { standard, reminder };

// A button of a toast: its label and the arguments its activation hands over.
struct ToastAction {
  std::string label;      // not empty
  std::string arguments;  // not empty, not "default"
  bool operator==(const ToastAction&) const = default;
};

struct ToastProgress {
  std::string title;
  float value = 0;  // 0 to 1
  std::string status;
  std::string value_text;
  bool operator==(const ToastProgress&) const = default;
};

// The application logo of the toast, not cropped to a circle.
struct ToastImage {
  std::filesystem::path file;  // absolute
  std::string alt_text;
  bool operator==(const ToastImage&) const = default;
};

struct Toast {
  std::string app_id;    // not empty
  std::string title;     // not empty
  std::string body;
  std::string subtitle;
  ToastSound sound = ToastSound::system_default;
  ToastScenario scenario = ToastScenario::standard;
  bool long_duration = true;
  std::string open_label;             // not empty: a click on the toast itself, where a desktop shows it
  std::vector<ToastAction> actions;   // in order
  std::optional<ToastImage> image;
  std::optional<ToastProgress> progress;
  std::optional<std::string> tag;     // set with the progress bar
  std::string launch;                 // arguments of a click on the toast itself: none
  bool operator==(const Toast&) const = default;
};

// Gets the arguments of the chosen action, or "" for a click on the toast itself.
using ToastActivated = std::function<void(const std::string& arguments)>;

// Shows a toast with buttons. From any thread; never waits for the desktop. The result says whether
// it was refused; only when it was not, `on_done` gets what the desktop's service answered: a desktop
// that cannot show buttons fails with not_found (the caller then shows a plain notification).
// `on_activated` runs at most once, on a thread that is neither the caller's nor the main thread, and
// never inside this call; once it has run, the toast is closed.
// At most `pending_toasts_limit` toasts await their activation: past it the oldest is closed on the
// desktop as its handler is dropped, so no button stays on screen that nothing hears. The bound is
// far above a burst of events in practice (hundreds); a handler should hold little.
inline constexpr std::size_t pending_toasts_limit = 4096;
Result show_toast(Toast toast, ToastActivated on_activated, NotificationDone on_done = {});

// ---------------------------------------------------------------- tray

// One entry of the tray icon's menu: a separator, or an item with an id (unique in the menu) and a
// text. Entries carry no keyboard accelerators.
struct TrayMenuEntry {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  bool separator = false;
};

enum class MouseButton { left, right, middle };
// What the pointer did on the icon. A click is reported when its button is released (`up`) and,
// where the desktop reports it, when it is pressed (`down`).
struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave } kind = Kind::click;
  MouseButton button = MouseButton::left;
  enum class ButtonState { down, up } state = ButtonState::up;
};

struct TraySpec {
  RgbaIcon icon;  // copied; the same limits as window_set_icon
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  bool menu_on_left_click = false;  // false: a left click goes to on_icon_event, not to the menu
  std::function<void(std::string_view id)> on_menu_event;           // main thread, a chosen item
  std::function<void(const TrayIconEvent& event)> on_icon_event;  // main thread
  // Main thread: whether a host shows the icon, first once the desktop has answered (a host took it,
  // there is none, or it kept refusing), then at every change.
  std::function<void(bool registered)> on_host_changed;
};

// Puts the application's one tray icon with its menu in the desktop's notification area. Main
// thread. An icon, separator or id the menu cannot carry is refused (invalid_argument); a second
// tray is refused too. Where the desktop has no notification area yet, the icon waits for one: that
// is logged once and is no error.
Result create_tray(TraySpec spec);
// Changes the text of the menu item `id` (not_found when the tray or the item does not exist). From
// any thread: off the main thread the change is queued there and the call returns without waiting;
// once the event loop has ended nothing is queued and the call fails.
Result tray_set_text(std::string_view id, std::string text);
// Whether the tray icon is registered with a host that shows it now; false before create_tray and
// while no host has taken it. From any thread.
bool tray_registered();

}  // namespace qv::platform
