// The headless event loop: a real main-thread queue, the call records and the failure switches,
// the monitor and what the front is told about web views.
#include <cmath>
#include <utility>

#include "base/thread.hpp"
#include "platform/headless/internal.hpp"

namespace qv::platform::headless_impl {

// Never destroyed: the single-instance receiver and reapers may outlive main().
Desktop& desktop() {
  static Desktop* instance = new Desktop;
  return *instance;
}

std::optional<std::string> switched_off(const State& s, std::string_view operation) {
  const auto found = s.failures.find(operation);
  if (found == s.failures.end()) return std::nullopt;
  return found->second;
}

void post(Desktop& d, std::function<void()> task) {
  d.state.tasks.push_back(std::move(task));
  d.wake.notify_all();
}

// Runs tasks until the queue is empty (or, when `wait`, until the loop is asked to stop).
std::size_t run_tasks(bool wait) {
  Desktop& d = desktop();
  std::size_t count = 0;
  for (;;) {
    std::function<void()> task;
    {
      Lock held(d.mutex);
      if (wait) d.wake.wait(held, [&] { return d.state.stop_requested || !d.state.tasks.empty(); });
      if (d.state.stop_requested || d.state.tasks.empty()) return count;
      task = std::move(d.state.tasks.front());
      d.state.tasks.pop_front();
    }
    run_guarded("Hauptthread", task);
    ++count;
  }
}

namespace {

std::optional<ViewFacts> facts_of(const State& s, std::string_view label) {
  const auto view = s.webviews.find(label);
  if (view == s.webviews.end()) return std::nullopt;
  ViewFacts facts;
  facts.child = view->second.child;
  facts.url = view->second.url;
  if (const auto window = s.windows.find(label); !facts.child && window != s.windows.end()) {
    const WindowState& w = window->second;
    facts.scale = window_scale(s, w);
    facts.inner = PhysicalSize{static_cast<std::uint32_t>(std::lround(w.width * facts.scale)),
                               static_cast<std::uint32_t>(std::lround(w.height * facts.scale))};
  }
  return facts;
}

}  // namespace

std::optional<ViewFacts> publish(const State& s, std::string_view label) {
  auto facts = facts_of(s, label);
  if (facts) {
    backend::upcalls().note_view(label, *facts);
  } else {
    backend::upcalls().forget_view(label);
  }
  return facts;
}

}  // namespace qv::platform::headless_impl

namespace qv::platform::backend {

using namespace headless_impl;

namespace {

Entered enter(const Call& call) {
  Desktop& d = desktop();
  Lock held(d.mutex);
  State& s = d.state;
  Entered entered{++s.last_call, std::nullopt};
  if (auto message = switched_off(s, call.operation)) entered.failure = Error{ErrorKind::other, std::move(*message)};
  if (s.recording) {
    s.records.push_back({entered.id, Record{std::string(call.operation), std::string(call.label),
                                            std::string(call.argument), entered.failure.has_value()}});
  }
  return entered;
}

void call_failed(CallId id) {
  Desktop& d = desktop();
  Lock held(d.mutex);
  State& s = d.state;
  for (auto record = s.records.rbegin(); record != s.records.rend(); ++record) {
    if (record->first == id) {
      record->second.failed = true;
      return;
    }
  }
}

}  // namespace

// The test desktop records every call and may fail it (its failure switches).
CallHooks start(Upcalls front) {
  keep_upcalls(std::move(front));
  return {enter, call_failed};
}

Result init(const Product& product) {
  Lock held(desktop().mutex);
  desktop().state.product = product;
  return {};
}

void run_loop() {
  run_tasks(true);
  std::deque<std::function<void()>> dropped;
  Lock held(desktop().mutex);
  desktop().state.loop_ended = true;
  dropped.swap(desktop().state.tasks);
  desktop().wake.notify_all();  // held loaders give up: nothing runs their creation any more
  held.unlock();  // the dropped tasks (and their captures) go outside the lock
}

void stop_loop() {
  Lock held(desktop().mutex);
  desktop().state.stop_requested = true;
  desktop().wake.notify_all();
}

bool post(std::function<void()> task) {
  Desktop& d = desktop();
  Lock held(d.mutex);
  if (d.state.loop_ended) {
    held.unlock();  // `task` goes outside the lock
    return false;
  }
  if (task) headless_impl::post(d, std::move(task));
  return true;
}

// One queue here: nothing on this desktop is more urgent than another task.
bool post_when_idle(std::function<void()> task) { return post(std::move(task)); }

// While child web views are held (test driver), a caller off the main thread waits here before
// queueing, until released, reset or the loop's end.
bool post_child_creation(std::string_view label, std::function<void()> task) {
  Desktop& d = desktop();
  Lock held(d.mutex);
  std::shared_ptr<HeldChild> gate;
  if (d.state.hold_children && !upcalls().on_main_thread()) {
    gate = std::make_shared<HeldChild>();
    gate->label = std::string(label);
    d.state.held_children.push_back(gate);
    d.wake.notify_all();
    d.wake.wait(held, [&] { return gate->released || gate->dropped || d.state.loop_ended; });
  }
  const bool drop = (gate && gate->dropped) || d.state.loop_ended;
  if (!drop) headless_impl::post(d, std::move(task));
  if (gate) {
    (drop ? gate->dropped : gate->queued) = true;
    d.wake.notify_all();
  }
  held.unlock();  // a dropped task (and its captures) goes outside the lock
  return !drop;
}

std::optional<std::filesystem::path> app_data_root() {
  Lock held(desktop().mutex);
  return desktop().state.app_data_root;
}

std::expected<Monitor, Error> primary_monitor() {
  Lock held(desktop().mutex);
  if (!desktop().state.monitor) return fail(ErrorKind::not_found, "Es ist kein Bildschirm angeschlossen.");
  return *desktop().state.monitor;
}

std::vector<Monitor> monitors() {
  Lock held(desktop().mutex);
  std::vector<Monitor> all;
  if (desktop().state.monitor) all.push_back(*desktop().state.monitor);
  return all;
}

std::optional<ViewFacts> view_facts(std::string_view label) {
  Lock held(desktop().mutex);
  return publish(desktop().state, label);
}

SavedWindow window_placement(std::string_view label) {
  Lock held(desktop().mutex);
  const WindowState& w = desktop().state.windows.find(label)->second;
  if (w.maximized && w.normal) return SavedWindow{w.normal->width, w.normal->height, w.normal->x, w.normal->y, true};
  return SavedWindow{w.width, w.height, w.x, w.y, w.maximized};
}

}  // namespace qv::platform::backend
