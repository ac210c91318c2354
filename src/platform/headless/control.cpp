// The headless desktop's test driver (control.hpp).
#include <algorithm>
#include <cmath>
#include <utility>

#include "base/output.hpp"
#include "base/thread.hpp"
#include "platform/headless/diagnostics_control.hpp"
#include "platform/headless/internal.hpp"
#include "platform/messages.hpp"

namespace qv::platform::headless {

using namespace headless_impl;

// Drives and inspects the one shared headless desktop for tests. Getters copy out of its State
// under the desktop mutex and setters write under the same mutex, so a result is a snapshot that
// later events do not change. Simulated events edit State and queue tasks, which run once
// run_pending_tasks is called; bridge and dialog handlers are called directly instead, with the
// mutex free. Threads held at a gate sleep on the shared condition `wake` and are let go by flags
// on that gate. Call reset() before other settings, because it replaces the whole State and would
// discard them.
void reset() {
  State old;
  {
    Lock held(desktop().mutex);
    // Held loaders give up without queueing into the fresh state.
    for (const auto& gate : desktop().state.held_children) gate->dropped = true;
    for (const auto& [operation, hold] : desktop().state.push_holds) hold->dropped = true;
    // The flags are set before the wake-up and under the lock, so a woken thread finds its gate
    // dropped even though the lists it stood in are about to be replaced.
    desktop().wake.notify_all();
    old = std::exchange(desktop().state, State{});
    // A fresh State starts with the product's settings, so the two test settings are put back
    // after the swap; set before it, they would leave with the old state.
    desktop().state.recording = true;
    desktop().state.single_instance = SingleInstanceFlavour::in_process;
  }
  backend::upcalls().forget_everything();
  reset_diagnostics_facts();
  // `old` (tasks and handlers with their captures) goes here, outside the lock.
}

// Copies the records without their ids; calls made afterwards do not appear in the result.
std::vector<Record> records() {
  Lock held(desktop().mutex);
  std::vector<Record> all;
  for (const auto& [id, record] : desktop().state.records) all.push_back(record);
  return all;
}

// Compares the whole operation name: "create" does not find "create_window".
std::vector<Record> records_of(std::string_view operation) {
  Lock held(desktop().mutex);
  std::vector<Record> found;
  for (const auto& [id, record] : desktop().state.records) {
    if (record.operation == operation) found.push_back(record);
  }
  return found;
}

// Empties only the call records; navigations, evaluated scripts and opened addresses stay until
// reset().
void clear_records() {
  Lock held(desktop().mutex);
  desktop().state.records.clear();
}

void set_recording(bool on) {
  Lock held(desktop().mutex);
  desktop().state.recording = on;
}

// A second message for the same operation replaces the first, and the failure stays set until
// clear_failure or reset().
void set_failure(std::string_view operation, std::string message) {
  Lock held(desktop().mutex);
  desktop().state.failures.insert_or_assign(std::string(operation), std::move(message));
}

// Clearing an operation that has no failure set does nothing.
void clear_failure(std::string_view operation) {
  Lock held(desktop().mutex);
  if (const auto found = desktop().state.failures.find(operation); found != desktop().state.failures.end()) {
    desktop().state.failures.erase(found);
  }
}

std::size_t run_pending_tasks() { return run_tasks(false); }

// The code is kept by the upcalls and not in State, so the desktop mutex is not taken here.
std::optional<int> requested_exit_code() { return backend::upcalls().requested_exit_code(); }

void set_primary_monitor(std::optional<Monitor> monitor) {
  Lock held(desktop().mutex);
  desktop().state.monitor = monitor;
  // A window without a scale of its own uses the primary monitor's, so a new monitor can change
  // what is published for windows that were not touched themselves.
  for (const auto& [label, window] : desktop().state.windows) publish(desktop().state, label);
}

void set_other_monitors(std::vector<Monitor> monitors) {
  Lock held(desktop().mutex);
  desktop().state.other_monitors = std::move(monitors);
}

std::optional<WindowState> window_state(std::string_view label) {
  Lock held(desktop().mutex);
  const auto found = desktop().state.windows.find(label);
  if (found == desktop().state.windows.end()) return std::nullopt;
  return found->second;
}

// Changes the state directly and queues no window event. It also works after the loop has ended,
// unlike the changes that go through user_window_change.
std::expected<void, std::string> set_window_minimized(std::string_view label, bool minimized) {
  Lock held(desktop().mutex);
  const auto found = desktop().state.windows.find(label);
  if (found == desktop().state.windows.end()) return std::unexpected(no_window(label));
  found->second.minimized = minimized;
  // A minimised window cannot keep the focus. Restoring does not give it back; that takes
  // simulate_focus.
  if (minimized) found->second.focused = false;
  return {};
}

std::expected<void, std::string> set_window_scale(std::string_view label, std::optional<double> scale) {
  Lock held(desktop().mutex);
  const auto found = desktop().state.windows.find(label);
  if (found == desktop().state.windows.end()) return std::unexpected(no_window(label));
  // Refuses zero, negative, infinite and NaN scales, and leaves the old one in place: 1.5 passes,
  // 0 fails. No value at all is valid and removes the window's own scale.
  if (scale && !(std::isfinite(*scale) && *scale > 0)) return std::unexpected(std::string("Ungültiger Maßstab."));
  found->second.scale = scale;
  publish(desktop().state, label);
  return {};
}

namespace {

// Runs `change` on an existing window under the lock, unless the loop has ended.
std::expected<void, std::string> user_window_change(std::string_view label,
                                                    const std::function<void(Desktop&, WindowState&)>& change) {
  Lock held(desktop().mutex);
  const auto found = desktop().state.windows.find(label);
  if (found == desktop().state.windows.end()) return std::unexpected(no_window(label));
  if (desktop().state.loop_ended) return std::unexpected(loop_ended());
  change(desktop(), found->second);
  return {};
}

}  // namespace

// Only sets the switch: turning it off does not carry out requests already waiting, which takes
// release_window_states.
void hold_window_states(bool hold) {
  Lock held(desktop().mutex);
  desktop().state.hold_window_states = hold;
}

void release_window_states() {
  Desktop& d = desktop();
  Lock held(d.mutex);
  // The waiting list is emptied before the first change is applied. The hold itself stays as it
  // was, so later requests may wait again.
  for (const auto& [label, maximized] : std::exchange(d.state.waiting_window_states, {})) {
    // The window may have been destroyed while its request waited; such a request is dropped
    // silently.
    if (const auto found = d.state.windows.find(label); found != d.state.windows.end()) {
      set_maximized(d, found->second, maximized);
    }
  }
}

std::expected<void, std::string> simulate_maximize(std::string_view label, bool maximized) {
  // Applies the change at once through set_maximized, as the release does, without adding to the
  // waiting requests.
  return user_window_change(label, [maximized](Desktop& b, WindowState& w) { set_maximized(b, w, maximized); });
}

std::expected<void, std::string> simulate_close_request(std::string_view label) {
  return user_window_change(label, [](Desktop& b, WindowState& w) {
    // The task owns a copy of the label, because the window reference may no longer be valid when
    // the queue runs. The window is still there when this returns.
    post(b, [label = w.label] { close_when_allowed(label); });
  });
}

std::expected<void, std::string> simulate_resize(std::string_view label, double width, double height) {
  // The size is checked before the label, so a bad size is reported even for an unknown window.
  if (!usable_size(width, height)) return std::unexpected(std::string("Ungültige Fenstergröße."));
  return user_window_change(label, [width, height](Desktop& b, WindowState& w) {
    w.width = width;
    w.height = height;
    // The new size is stored and published before the event is queued, so the handler of resized
    // already finds it.
    publish(b.state, w.label);
    post_window_event(b, w.label, WindowEvent::resized);
  });
}

std::expected<void, std::string> simulate_focus(std::string_view label, bool focused) {
  return user_window_change(label, [focused](Desktop& b, WindowState& w) {
    if (focused) {
      // Clearing every window first leaves this one as the only focused window. No focus_lost is
      // queued for the window that had the focus; the only event is this window's own.
      for (auto& [other_label, other] : b.state.windows) other.focused = false;
    }
    w.focused = focused;
    post_window_event(b, w.label, focused ? WindowEvent::focus_gained : WindowEvent::focus_lost);
  });
}

std::expected<void, std::string> simulate_destroy(std::string_view label) {
  // Declared outside the locked call, so web views handed over in `gone` are destroyed, with their
  // handlers, after the mutex is free again.
  std::vector<WebView> gone;
  return user_window_change(label, [&gone](Desktop& b, WindowState& w) {
    const std::string name = w.label;  // `w` is gone with the window
    destroy_window(b, name, gone);
  });
}

std::optional<WebViewState> webview_state(std::string_view label) {
  Lock held(desktop().mutex);
  const auto found = desktop().state.webviews.find(label);
  if (found == desktop().state.webviews.end()) return std::nullopt;
  const WebView& view = found->second;
  return WebViewState{std::string(label), view.init_script, view.url,    view.window,        view.child,
                      view.bounds,        view.visible,     view.focused, view.channel_script};
}

void hold_child_webviews(bool hold) {
  Lock held(desktop().mutex);
  desktop().state.hold_children = hold;
  if (hold) return;
  // Every waiting loader is let go at once. Unlike release_child_webview, this does not wait until
  // their creation tasks are queued.
  for (const auto& gate : desktop().state.held_children) gate->released = true;
  desktop().state.held_children.clear();
  desktop().wake.notify_all();
}

namespace {

// The caller must hold the desktop mutex. With several loaders for one label, the first in the
// list is found. The shared pointer keeps the gate alive after it has left the list.
std::shared_ptr<HeldChild> waiting_child(const State& s, std::string_view label) {
  for (const auto& gate : s.held_children) {
    if (gate->label == label && !gate->released) return gate;
  }
  return nullptr;
}

}  // namespace

bool wait_for_held_child_webview(std::string_view label, std::chrono::milliseconds timeout) {
  Lock held(desktop().mutex);
  // The wait gives up the mutex while sleeping, so the loader can register its gate. A loader
  // already waiting gives true at once. Call this before release_child_webview, which fails when
  // nobody waits yet.
  return desktop().wake.wait_for(held, timeout, [&] { return waiting_child(desktop().state, label) != nullptr; });
}

std::expected<void, std::string> release_child_webview(std::string_view label) {
  Lock held(desktop().mutex);
  State& s = desktop().state;
  const auto gate = waiting_child(s, label);
  if (!gate) return std::unexpected("Kein Lader wartet mit der Webansicht \"" + std::string(label) + "\".");
  gate->released = true;
  // Removes exactly this gate by pointer; another loader waiting with the same label stays held.
  std::erase(s.held_children, gate);
  desktop().wake.notify_all();
  // The loader answers through the same condition, by `queued` or `dropped`. Without this wait a
  // test could run the queue before the creation task is in it. There is no timeout.
  desktop().wake.wait(held, [&] { return gate->queued || gate->dropped; });
  if (gate->dropped) return std::unexpected(std::string("Der Lader hat aufgegeben."));
  return {};
}

bool wait_for_queued_tasks(std::size_t count, std::chrono::milliseconds timeout) {
  Lock held(desktop().mutex);
  // Counts the tasks in the queue now, not those already run: after two of three have run, a count
  // of 2 is not met. A count of 0 is met at once.
  return desktop().wake.wait_for(held, timeout, [&] { return desktop().state.tasks.size() >= count; });
}

// An unknown web view gives an empty list, the same as one that has evaluated nothing.
std::vector<std::string> evaluations(std::string_view webview) {
  Lock held(desktop().mutex);
  const auto found = desktop().state.webviews.find(webview);
  if (found == desktop().state.webviews.end()) return {};
  return found->second.evaluations;
}

std::vector<NavigationRecord> navigations() {
  Lock held(desktop().mutex);
  return desktop().state.navigations;
}

std::expected<bool, std::string> simulate_navigation(std::string_view webview, std::string_view raw, FrameKind frame,
                                                     std::optional<bool> top_frame, NavigationDetails details) {
  {
    Lock held(desktop().mutex);
    if (!backend::upcalls().on_main_thread()) {
      return std::unexpected(std::string("Navigationen kommen nur auf dem Hauptthread an."));
    }
    if (!desktop().state.webviews.contains(webview)) return std::unexpected(no_webview(webview));
  }
  // The mutex is free from here on, because decide_and_load asks the navigation handler, which may
  // itself call platform functions that lock.
  const auto url = parse_url(raw);
  if (!url) return std::unexpected("Keine gültige Adresse: " + std::string(raw));
  // An explicit `top_frame` wins over the frame kind; without one, FrameKind::top gives true and
  // FrameKind::sub false. A refused navigation is the value false, not an error.
  return decide_and_load(std::string(webview), *url, raw, frame, top_frame.value_or(frame != FrameKind::sub),
                         NavigationSource::page, details);
}

std::expected<void, std::string> simulate_bridge_message(std::string_view webview, std::string_view message) {
  std::shared_ptr<NavigationHandler> handler;
  {
    Lock held(desktop().mutex);
    if (!backend::upcalls().on_main_thread()) {
      return std::unexpected(std::string("Brückennachrichten kommen nur auf dem Hauptthread an."));
    }
    const auto found = desktop().state.webviews.find(webview);
    if (found == desktop().state.webviews.end()) return std::unexpected(no_webview(webview));
    if (found->second.channel_script.empty()) {
      return std::unexpected("Die Webansicht \"" + std::string(webview) + "\" hat keinen Brückenkanal.");
    }
    // Shares ownership of the handler, so it survives even if the web view is closed while it
    // runs.
    handler = found->second.on_navigation;
  }
  // Without a handler there is nobody to ask, so the message is not delivered and the call still
  // succeeds.
  if (!handler || !*handler) return {};
  // Wraps the real handler so that its verdict is logged. It runs only if the front asks, so a
  // message that is not asked about leaves no navigation record. It captures locals by reference
  // and must not be called after this function returns.
  const NavigationHandler recorded = [&](const NavigationRequest& request) {
    const bool allowed = (*handler)(request);
    // Locked only after the verdict: the handler runs unlocked, and the recording switch is read
    // as the handler left it.
    Lock held(desktop().mutex);
    if (desktop().state.recording) {
      desktop().state.navigations.push_back({std::string(webview), request.url.href(), std::string(request.raw),
                                             request.frame, NavigationSource::channel, allowed, request.user_gesture,
                                             request.at_response});
    }
    return allowed;
  };
  backend::upcalls().deliver_bridge_message(webview, message, recorded);
  return {};
}

std::expected<void, std::string> simulate_page_load(std::string_view webview, std::string_view url,
                                                    std::optional<std::string> title) {
  Lock held(desktop().mutex);
  const auto found = desktop().state.webviews.find(webview);
  if (found == desktop().state.webviews.end()) return std::unexpected(no_webview(webview));
  // No navigation handler is asked and no navigation record is made here.
  load_top_frame(desktop(), std::string(webview), found->second, std::string(url), std::move(title));
  return {};
}

std::expected<void, std::string> simulate_title_change(std::string_view webview, std::string title) {
  Lock held(desktop().mutex);
  if (!desktop().state.webviews.contains(webview)) return std::unexpected(no_webview(webview));
  // The web view is checked now, but the task carries only its label, since the view may be closed
  // before the queue runs.
  post(desktop(), [label = std::string(webview), title = std::move(title)] { deliver_title(label, title); });
  return {};
}

void set_page_title(std::string url, std::string title) {
  Lock held(desktop().mutex);
  desktop().state.page_titles.insert_or_assign(std::move(url), std::move(title));
}

std::vector<MessageDialog> open_dialogs() {
  Lock held(desktop().mutex);
  std::vector<MessageDialog> open;
  for (const auto& [dialog, handler] : desktop().state.dialogs) open.push_back(dialog);
  return open;
}

std::expected<void, std::string> answer_dialog(DialogAnswer answer) {
  DialogAnswerHandler handler;
  {
    Lock held(desktop().mutex);
    auto& dialogs = desktop().state.dialogs;
    if (dialogs.empty()) return std::unexpected(std::string("Kein Dialog ist offen."));
    const auto& buttons = dialogs.front().first.buttons;
    // Only button answers are checked, by exact label: with the buttons "OK" and "Abbrechen", "Ja"
    // is refused. A refused answer leaves the dialog open for another try.
    if (answer.kind == DialogAnswer::Kind::button && std::ranges::find(buttons, answer.label) == buttons.end()) {
      return std::unexpected("Der Dialog hat keine Schaltfläche \"" + answer.label + "\".");
    }
    // The dialog leaves the list before its handler runs, so the handler no longer sees it in
    // open_dialogs and may open another.
    handler = std::move(dialogs.front().second);
    dialogs.pop_front();
  }
  // The mutex is already free, as the handler may need it on its own thread while this one waits
  // in join. Capturing by reference holds because the join comes before the locals end.
  std::thread worker([&handler, &answer] {
    run_guarded("Dialogantwort", [&] {
      if (handler) handler(std::move(answer));
    });
  });
  worker.join();
  return {};
}

bool autostart_entry() {
  Lock held(desktop().mutex);
  return desktop().state.autostart_entry;
}

void set_startup_task_state(std::optional<std::int32_t> state) {
  Lock held(desktop().mutex);
  desktop().state.startup_task = state;
}

std::optional<std::int32_t> startup_task_state_now() {
  Lock held(desktop().mutex);
  return desktop().state.startup_task;
}

void set_startup_task_enable_result(std::optional<std::int32_t> state) {
  Lock held(desktop().mutex);
  desktop().state.startup_task_enable_result = state;
}

JumpListState jump_list() {
  Lock held(desktop().mutex);
  return desktop().state.jump_list;
}

// reset() selects the in-process flavour, so a test of the real guard must call this after it.
void set_single_instance_flavour(SingleInstanceFlavour flavour) {
  Lock held(desktop().mutex);
  desktop().state.single_instance = flavour;
}

void set_single_instance_role(InstanceRole role) {
  Lock held(desktop().mutex);
  desktop().state.in_process_role = role;
}

std::expected<void, std::string> simulate_second_instance(std::vector<std::string> arguments,
                                                          std::string working_folder, std::string activation_token) {
  Lock held(desktop().mutex);
  const auto handler = desktop().state.on_second;
  if (!handler) return std::unexpected(std::string("Keine Einzelinstanz beansprucht."));
  if (desktop().state.loop_ended) return std::unexpected(loop_ended());
  // The task shares the handler, so it can still run if the claim is gone by then. It is mutable
  // because it moves the start values into the handler, and so it can deliver them only once.
  post(desktop(), [handler, start = SecondStart{std::move(arguments), std::move(working_folder),
                                                std::move(activation_token)}]() mutable {
    if (*handler) (*handler)(std::move(start));
  });
  return {};
}

std::vector<std::string> deep_link_schemes() {
  Lock held(desktop().mutex);
  return desktop().state.deep_link_schemes;
}

void set_package_app_user_model_id(std::optional<std::string> id) {
  Lock held(desktop().mutex);
  desktop().state.package_id = std::move(id);
}

std::optional<std::string> process_app_user_model_id() {
  Lock held(desktop().mutex);
  // Despite its name, `process_id` is the application's identifier text, not a process number.
  return desktop().state.process_id;
}

void set_app_data_root(std::optional<std::filesystem::path> root) {
  Lock held(desktop().mutex);
  desktop().state.app_data_root = std::move(root);
}

std::vector<std::string> opened_urls() {
  Lock held(desktop().mutex);
  return desktop().state.opened;
}

void set_opener_program(std::optional<std::filesystem::path> program) {
  Lock held(desktop().mutex);
  desktop().state.opener_program = std::move(program);
}

}  // namespace qv::platform::headless
