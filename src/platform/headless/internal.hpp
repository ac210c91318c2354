// The headless desktop's state and the helpers its files call one another through. Everything is
// under Desktop::mutex; handlers are called outside it. The front is told of changes under it.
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
#include <vector>

#include "platform/backend.hpp"
#include "platform/headless/control.hpp"
#include "platform/dialogs.hpp"
#include "platform/event_loop.hpp"
#include "platform/monitors.hpp"
#include "platform/notifications.hpp"
#include "platform/push_channel.hpp"
#include "platform/single_instance.hpp"
#include "platform/tray.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"

namespace qv::platform::headless_impl {

using headless::NavigationRecord;
using headless::NavigationSource;
using headless::Record;
using headless::SingleInstanceFlavour;
using headless::WindowState;

struct WebView {
  std::string window;  // the window it belongs to (its own label for a window's web view)
  bool child = false;
  WebViewBounds bounds;
  bool visible = true;
  bool focused = false;
  std::string init_script;
  std::string channel_script;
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

// A push-channel step held by hold_push_step: callers wait until released one by one.
struct PushHold {
  bool on = true;
  std::size_t waiting = 0;
  std::size_t releases = 0;
  bool dropped = false;  // turned off or reset(): every waiting caller goes on
};

struct PushChannelEntry {
  std::string uri;
  std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> handlers;
};

struct ToastEntry {
  std::uint64_t id = 0;
  Toast toast;
  std::shared_ptr<ToastActivated> on_activated;  // null once closed
  bool closed = false;  // activated, or closed past pending_toasts_limit
};

struct State {
  Product product;  // as init_app gave it
  // Off in the product state, so that a long run keeps no growing logs; reset() turns it on.
  bool recording = false;
  std::deque<std::function<void()>> tasks;
  bool stop_requested = false;
  bool loop_ended = false;

  std::vector<std::pair<backend::CallId, Record>> records;
  backend::CallId last_call = 0;
  std::map<std::string, std::string, std::less<>> failures;

  std::optional<Monitor> monitor;
  // Maximise requests a held window manager has not carried out yet: window and wanted state.
  bool hold_window_states = false;
  std::vector<std::pair<std::string, bool>> waiting_window_states;
  std::map<std::string, WindowState, std::less<>> windows;
  std::deque<std::pair<MessageDialog, DialogAnswerHandler>> dialogs;
  bool autostart_entry = false;
  std::optional<std::int32_t> startup_task;
  std::optional<std::int32_t> startup_task_enable_result;
  std::set<backend::JumpListDraft*> jump_list_drafts;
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

  std::vector<headless::ShownNotification> notifications;
  std::map<std::string, std::shared_ptr<PushHold>, std::less<>> push_holds;
  std::uint64_t last_push_id = 0;
  std::set<std::uint64_t> push_requests;  // asked for, not yet awaited
  std::map<std::uint64_t, PushChannelEntry> push_channels;  // open channels
  std::vector<headless::PushChannelState> push_channel_log;  // every channel made, as it is now

  // Toasts shown, oldest first, with their handlers until closed.
  std::vector<ToastEntry> toasts;
  std::uint64_t last_toast_id = 0;
  // The tray (tray.cpp) and its handlers.
  std::optional<headless::TrayState> tray;
  std::vector<headless::TrayTextChange> tray_texts;
  std::shared_ptr<std::function<void(std::string_view)>> on_tray_menu;
  std::shared_ptr<std::function<void(const TrayIconEvent&)>> on_tray_icon;
  std::shared_ptr<std::function<void(bool)>> on_tray_host;
  bool tray_host = true;  // a host that takes the icon
};

struct Desktop {
  std::mutex mutex;
  std::condition_variable wake;
  State state;
};

Desktop& desktop();

using Lock = std::unique_lock<std::mutex>;

// ---- event loop (event_loop.cpp)
// The switch's error for `operation`, if one is set.
std::optional<std::string> switched_off(const State& s, std::string_view operation);
void post(Desktop& d, std::function<void()> task);
// Runs tasks until the queue is empty (or, when `wait`, until the loop is asked to stop).
std::size_t run_tasks(bool wait);
// Tells the front what the web view `label` shows now, or that it is gone, and gives it.
std::optional<ViewFacts> publish(const State& s, std::string_view label);

// ---- web views (webviews.cpp)
void deliver_title(std::string label, std::string title);
// The top frame shows `url` now; its events arrive through the main queue, as from an engine.
void load_top_frame(Desktop& d, const std::string& label, WebView& view, const std::string& url,
                    std::optional<std::string> title);
// Asks the web view's handler without holding the lock, then loads when allowed.
bool decide_and_load(const std::string& label, const Url& url, std::string_view raw, FrameKind frame, bool top_frame,
                     NavigationSource source, headless::NavigationDetails details = {});

// ---- windows (windows.cpp)
double window_scale(const State& s, const WindowState& w);
void post_window_event(Desktop& d, std::string label, WindowEvent event);
// Takes the window and its web views out (the caller drops `gone` outside the lock); queues destroyed.
void destroy_window(Desktop& d, std::string_view label, std::vector<WebView>& gone);
// A queued close request: the handler decides; the window closes when it allows or there is none.
void close_when_allowed(const std::string& label);
// The test driver's resizes, as a user can make them.
bool usable_size(double width, double height);
// The window manager maximises or restores the window: events queued when the state changes.
void set_maximized(Desktop& d, WindowState& w, bool maximized);

}  // namespace qv::platform::headless_impl
