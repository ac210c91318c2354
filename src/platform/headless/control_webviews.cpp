// The headless desktop's test driver (control.hpp): web views, their navigations and pages.
#include <chrono>
#include <memory>
#include <utility>

#include "platform/headless/internal.hpp"
#include "platform/messages.hpp"

namespace qv::platform::headless {

using namespace headless_impl;

// Lets a test inspect the web views kept in the desktop's shared state and play the part of their
// pages and of the loaders that create them. The functions called by tests take the desktop mutex
// and find a web view by its label; an unknown label ends in nullopt, an empty list or an error.
// Navigations and bridge messages must come from the main thread and are decided after the mutex
// is released, while a title change only joins the task queue. The child gates work with
// post_child_creation: both sides change a HeldChild under the mutex and signal through the
// desktop's wake condition.
std::optional<WebViewState> webview_state(std::string_view label) {
  Lock held(desktop().mutex);
  const auto found = desktop().state.webviews.find(label);
  if (found == desktop().state.webviews.end()) return std::nullopt;
  const WebView& view = found->second;
  return WebViewState{std::string(label), view.init_script, view.url,    view.window,        view.child,
                      view.bounds,        view.visible,     view.focused, view.channel_script};
}

// Switching the hold on affects only later calls of post_child_creation from other threads.
// Switching it off opens every gate at once, and each woken loader then queues its own creation.
void hold_child_webviews(bool hold) {
  Lock held(desktop().mutex);
  desktop().state.hold_children = hold;
  if (hold) return;
  for (const auto& gate : desktop().state.held_children) gate->released = true;
  // Each loader holds its own shared_ptr to its gate, so emptying the list does not destroy a gate
  // that is still being waited on.
  desktop().state.held_children.clear();
  desktop().wake.notify_all();
}

namespace {

// The caller must hold the mutex. Gates are appended in order of arrival, so of two loaders
// waiting under the same label the earlier one is returned.
std::shared_ptr<HeldChild> waiting_child(const State& s, std::string_view label) {
  for (const auto& gate : s.held_children) {
    if (gate->label == label && !gate->released) return gate;
  }
  return nullptr;
}

}  // namespace

bool wait_for_held_child_webview(std::string_view label, std::chrono::milliseconds timeout) {
  Lock held(desktop().mutex);
  // The wait gives up the mutex while it sleeps, which is what lets a loader add its gate. A gate
  // that is already there returns true at once; a timeout returns false.
  return desktop().wake.wait_for(held, timeout, [&] { return waiting_child(desktop().state, label) != nullptr; });
}

std::expected<void, std::string> release_child_webview(std::string_view label) {
  Lock held(desktop().mutex);
  State& s = desktop().state;
  const auto gate = waiting_child(s, label);
  if (!gate) return std::unexpected("Kein Lader wartet mit der Webansicht \"" + std::string(label) + "\".");
  gate->released = true;
  std::erase(s.held_children, gate);
  desktop().wake.notify_all();
  // Opening the gate only wakes the loader. Waiting for its reply means that on success the
  // creation task has already been put in the queue. There is no timeout: the loader must run on
  // and set queued or dropped.
  desktop().wake.wait(held, [&] { return gate->queued || gate->dropped; });
  if (gate->dropped) return std::unexpected(std::string("Der Lader hat aufgegeben."));
  return {};
}

bool wait_for_queued_tasks(std::size_t count, std::chrono::milliseconds timeout) {
  Lock held(desktop().mutex);
  // run_tasks takes a task off the queue before running it, so the running task is not counted. A
  // count of 0 is met immediately.
  return desktop().wake.wait_for(held, timeout, [&] { return desktop().state.tasks.size() >= count; });
}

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
  const auto url = parse_url(raw);
  if (!url) return std::unexpected("Keine gültige Adresse: " + std::string(raw));
  // Without an explicit top_frame the value follows from the frame kind: sub gives false, any
  // other kind true. An explicit value wins, so sub with true stays true.
  return decide_and_load(std::string(webview), *url, raw, frame, top_frame.value_or(frame != FrameKind::sub),
                         NavigationSource::page, details);
}

std::expected<void, std::string> simulate_bridge_message(std::string_view webview, std::string_view message) {
  // This shared copy keeps the handler alive once the mutex is released, even if the web view goes
  // away during the delivery.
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
    handler = found->second.on_navigation;
  }
  // With no handler, or an empty one, the message is not delivered and the call still succeeds.
  if (!handler || !*handler) return {};
  // Wraps the web view's own handler so that its decision is also recorded, marked as coming from
  // the channel. The handler runs before the lock is taken and can therefore call functions that
  // lock the desktop themselves.
  const NavigationHandler recorded = [&](const NavigationRequest& request) {
    const bool allowed = (*handler)(request);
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
  // The mutex stays held because found refers into the web view map. Unlike in
  // simulate_navigation, the address is passed on as given, without parse_url.
  load_top_frame(desktop(), std::string(webview), found->second, std::string(url), std::move(title));
  return {};
}

std::expected<void, std::string> simulate_title_change(std::string_view webview, std::string title) {
  Lock held(desktop().mutex);
  if (!desktop().state.webviews.contains(webview)) return std::unexpected(no_webview(webview));
  // The title arrives only when the main thread runs the queue, so the task owns copies of both
  // strings; the label's view would not outlive this call. This post does not lock, so the mutex
  // must already be held.
  post(desktop(), [label = std::string(webview), title = std::move(title)] { deliver_title(label, title); });
  return {};
}

void set_page_title(std::string url, std::string title) {
  Lock held(desktop().mutex);
  // A second title for the same address replaces the first.
  desktop().state.page_titles.insert_or_assign(std::move(url), std::move(title));
}

}  // namespace qv::platform::headless
