// The desktop the shell runs on: event loop, windows, monitors, web views, single instance, deep
// links and the opener. Records and free functions; the backend (headless or GTK) is chosen at link
// time. Window, web-view and dialog calls run on the main thread; other threads use run_on_main.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.hpp"

namespace qv::platform {

using Result = std::expected<void, std::string>;

// ---------------------------------------------------------------- application and event loop

// Starts the backend; must be called once on the thread that becomes the main thread.
Result init_app();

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
// with mode 0700 when missing.
std::expected<std::filesystem::path, std::string> app_data_folder(std::string_view app_identifier);

// ---------------------------------------------------------------- monitors

struct Monitor {
  // Working area in physical pixels (the monitor minus panels and taskbars).
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  double scale = 1.0;
};

std::optional<Monitor> primary_monitor();

// ---------------------------------------------------------------- web views

enum class FrameKind { top, sub, unknown };

struct NavigationRequest {
  std::string_view webview;  // label of the web view that navigates
  const Url& url;            // parsed target
  std::string_view raw;      // the target as the engine reported it
  FrameKind frame;           // unknown when the engine cannot tell at this point
};

// Synchronous decision on the main thread: true lets the navigation proceed.
using NavigationHandler = std::function<bool(const NavigationRequest&)>;
enum class PageLoadEvent { started, finished };
using PageLoadHandler = std::function<void(std::string_view webview, PageLoadEvent event, std::string_view url)>;
using TitleHandler = std::function<void(std::string_view webview, std::string_view title)>;

struct WebViewSpec {
  std::string label;
  std::string url;          // first address to load
  std::string init_script;  // runs at document start in the top frame only; empty: none
  NavigationHandler on_navigation;
  PageLoadHandler on_page_load;
  TitleHandler on_title;
};

// The query key and value that only the top frame's initialisation script adds to bridge addresses.
// A backend that cannot tell frames apart at the navigation decision reports a navigation as
// FrameKind::top only when its address carries them; every other as it can tell. Main thread,
// before the first web view.
void set_bridge_secret(std::string_view key, std::string_view value);

Result navigate(std::string_view webview, const Url& url);
Result evaluate_script(std::string_view webview, std::string script);  // fire and forget
bool webview_exists(std::string_view webview);
// The address the web view currently shows, if any.
std::optional<std::string> webview_url(std::string_view webview);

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
};

// Builds a window holding one web view with the window's label.
Result create_window(const WindowSpec& window, WebViewSpec webview);
bool window_exists(std::string_view label);

Result window_unminimize(std::string_view label);
Result window_show(std::string_view label);
Result window_hide(std::string_view label);
Result window_focus(std::string_view label);
Result window_set_icon(std::string_view label, const RgbaIcon& icon);

// Keeps the size, position and maximised state of every window that `keep` accepts in `file`:
// restored when such a window is built, saved when the application exits in order.
void persist_window_state(std::filesystem::path file, std::function<bool(std::string_view label)> keep);

// ---------------------------------------------------------------- single instance and deep links

// Becomes the primary instance or hands `arguments` and `working_folder` to it. On the primary,
// `on_second` runs on the main thread for every later start.
enum class InstanceRole { primary, secondary };
using SecondInstanceHandler = std::function<void(std::vector<std::string> arguments, std::string working_folder)>;
std::expected<InstanceRole, std::string> claim_single_instance(std::string_view app_identifier,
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

// ---------------------------------------------------------------- opener

// Opens an address in the user's default browser or mail/telephone program; never through a shell.
Result open_url(const Url& url);

}  // namespace qv::platform
