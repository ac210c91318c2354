// The worker that speaks to the notification service. Its state is touched on the worker only: calls
// are queued there as idle sources, answers and signals arrive there, so nothing needs a lock and no
// caller ever waits for the service.
#include "platform/gtk/notification_service.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/thread.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/internal.hpp"

namespace qv::platform::gtk {
namespace {

constexpr const char* default_action = "default";

struct Answered {
  std::string service;  // the unique name that answered
  NotificationCapabilities capabilities;
};
using CapabilitiesDone = std::function<void(std::expected<Answered, Error>)>;

struct SentToast {
  std::string service;  // unique bus name that took it
  PendingToast pending;
};

// Notify as asked, waiting its turn.
struct NotifyJob {
  ComposeNotify compose;
  NotificationDone done;
  std::optional<PendingToast> toast;
};

// A time-out of the owner `owner`: calls to it fail at once for a while.
struct Silence {
  std::string owner;
  std::chrono::steady_clock::time_point since;
};

struct Worker {
  GMainContext* context = nullptr;
  std::optional<Error> not_started;  // set before any caller sees the worker
  // Below: on the worker only.
  GDBusConnection* bus = nullptr;
  std::optional<Error> no_bus;
  int timeout_ms = static_cast<int>(notifications_timeout.count());
  std::string owner;                        // of the name, as last reported
  std::optional<Answered> capabilities;     // asked of `owner`
  std::vector<CapabilitiesDone> waiting;    // for the question in flight
  std::uint64_t question = 0;               // the question in flight; an older one's answer is not heard
  std::optional<Silence> silence;
  std::deque<NotifyJob> queued;  // in order; no time-out runs for them yet
  int in_flight = 0;             // Notify calls out, each holding a slot
  bool pumping = false;
  std::map<guint32, SentToast> sent;
  std::deque<guint32> sent_order;  // oldest first
};

Error timeout_error() { return {ErrorKind::timeout, "Der Benachrichtigungsdienst antwortet nicht."}; }

Error service_error(const GError* error) {
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return timeout_error();
  std::string message = "Der Benachrichtigungsdienst hat den Aufruf abgelehnt: ";
  message += error ? error->message : "unbekannter Fehler";
  return {ErrorKind::other, std::move(message)};
}

Error silent_error() {
  return {ErrorKind::timeout, "Der Benachrichtigungsdienst hat zuletzt nicht geantwortet."};
}

Worker& worker();

// A call to `asked` timed out: only the owner that was asked is silent, never one that has taken
// the name since.
void note_time_out(const std::string& asked) {
  Worker& w = worker();
  if (asked == w.owner) w.silence = Silence{asked, std::chrono::steady_clock::now()};
}

void ask_capabilities();

// Another owner of the name (or none): nothing learnt of the last one holds, and a question still
// waiting for the last one is asked of the new one.
void owner_changed(const std::string& owner) {
  Worker& w = worker();
  if (owner == w.owner) return;
  w.owner = owner;
  w.silence.reset();
  if (w.capabilities && w.capabilities->service != owner) w.capabilities.reset();
  std::erase_if(w.sent, [&](const auto& entry) { return entry.second.service != owner; });
  std::erase_if(w.sent_order, [&](guint32 id) { return !w.sent.contains(id); });
  if (!w.waiting.empty()) ask_capabilities();
}

void forget_toast(guint32 id) {
  Worker& w = worker();
  if (w.sent.erase(id) > 0) std::erase(w.sent_order, id);
}

void close_notification(const std::string& service, guint32 id) {
  g_dbus_connection_call(worker().bus, service.c_str(), notifications_path, notifications_name, "CloseNotification",
                         g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, worker().timeout_ms, nullptr,
                         nullptr, nullptr);
}

// A chosen action of one of our toasts runs its handler, then the notification is closed; a closed
// toast is forgotten. Only the service that took the toast is heard, and only for its ids.
void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* name,
               GVariant* parameters, gpointer) {
  run_guarded("Benachrichtigungssignal", [&] {
    if (!sender) return;
    guint32 id = 0;
    std::optional<std::string> action;
    if (std::string_view(name) == "ActionInvoked") {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
      const gchar* key = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &key);
      action = key;
    } else {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
      guint32 reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
    }
    Worker& w = worker();
    const auto found = w.sent.find(id);
    if (found == w.sent.end() || found->second.service != sender) return;
    std::string arguments;
    if (action && *action != default_action) {
      const auto& offered = found->second.pending.arguments;
      if (std::find(offered.begin(), offered.end(), *action) == offered.end()) return;
      arguments = *action;
    }
    const ToastActivated on_activated = std::move(found->second.pending.on_activated);
    const std::string service = sender;
    forget_toast(id);
    if (!action) return;
    if (on_activated) on_activated(arguments);
    close_notification(service, id);
  });
}

// The question `data` points to: its number and the owner asked.
struct Question {
  std::uint64_t number;
  std::string asked;
};

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Question> question(static_cast<Question*>(data));
  run_guarded("Benachrichtigungsdienst", [&] {
    Worker& w = worker();
    GError* raw_error = nullptr;
    const GObjectPtr<GDBusMessage> reply(
        g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &raw_error));
    const GErrorPtr error(raw_error);
    std::expected<Answered, Error> answer = std::unexpected(service_error(error.get()));
    if (reply) {
      const gchar* sender = g_dbus_message_get_sender(reply.get());
      if (w.silence && sender && w.silence->owner == sender) w.silence.reset();
    } else if (answer.error().kind == ErrorKind::timeout) {
      note_time_out(question->asked);
    }
    // Asked again of a newer owner: those waiting have that answer to come.
    if (question->number != w.question) return;
    if (reply) {
      Answered answered;
      GVariant* body = g_dbus_message_get_body(reply.get());
      const gchar* sender = g_dbus_message_get_sender(reply.get());
      if (sender) answered.service = sender;
      // A service without the method: unknown capabilities, asked again next time.
      if (g_dbus_message_get_message_type(reply.get()) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN && body && sender &&
          g_variant_is_of_type(body, G_VARIANT_TYPE("(as)"))) {
        answered.capabilities.body_markup = false;
        GVariantIter* list = nullptr;
        g_variant_get(body, "(as)", &list);
        const gchar* capability = nullptr;
        while (g_variant_iter_loop(list, "&s", &capability)) {
          const std::string_view name(capability);
          if (name == "body-markup") answered.capabilities.body_markup = true;
          if (name == "actions") answered.capabilities.actions = true;
        }
        g_variant_iter_free(list);
        if (answered.service == w.owner || w.owner.empty()) w.capabilities = answered;
      } else {
        answered.service.clear();
      }
      answer = std::move(answered);
    }
    for (CapabilitiesDone& done : std::exchange(w.waiting, {})) done(answer);
  });
}

bool silent(const Worker& w) {
  return w.silence && w.silence->owner == w.owner &&
         std::chrono::steady_clock::now() - w.silence->since < notifications_silence;
}

// Asks the name's owner for its capabilities, for those waiting; an answer to an earlier question
// is no longer heard.
void ask_capabilities() {
  Worker& w = worker();
  const GObjectPtr<GDBusMessage> call(
      g_dbus_message_new_method_call(notifications_name, notifications_path, notifications_name, "GetCapabilities"));
  g_dbus_connection_send_message_with_reply(w.bus, call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, w.timeout_ms, nullptr,
                                            nullptr, on_capabilities, new Question{++w.question, w.owner});
}

// On the worker: the capabilities of the name's owner, asked once while it owns the name; none
// while the owner is silent.
void with_capabilities(CapabilitiesDone done) {
  Worker& w = worker();
  if (silent(w)) return done(std::unexpected(silent_error()));
  if (w.capabilities) return done(*w.capabilities);
  w.waiting.push_back(std::move(done));
  if (w.waiting.size() > 1) return;  // asked already
  ask_capabilities();
}

struct NotifyCall {
  std::string service;  // that answered GetCapabilities; empty when unknown
  std::string asked;    // the owner the call went to, as last reported
  NotificationDone done;
  std::optional<PendingToast> toast;
  GSource* timer = nullptr;  // the time-out, while it runs
  bool given_up = false;     // the time-out passed: `done` ran, the slot is free
};
using SharedCall = std::shared_ptr<NotifyCall>;

void pump();

// A call's slot is free: the next waiting job goes out.
void release_slot() {
  --worker().in_flight;
  pump();
}

void keep_toast(guint32 id, std::string service, PendingToast toast) {
  Worker& w = worker();
  forget_toast(id);
  // The oldest leave the screen with their handlers: no button stays there that nothing hears.
  while (w.sent.size() >= pending_toasts_limit && !w.sent_order.empty()) {
    const guint32 oldest = w.sent_order.front();
    w.sent_order.pop_front();
    if (const auto found = w.sent.find(oldest); found != w.sent.end()) {
      close_notification(found->second.service, oldest);
      w.sent.erase(found);
    }
  }
  w.sent.insert_or_assign(id, SentToast{std::move(service), std::move(toast)});
  w.sent_order.push_back(id);
}

// The answer to a call given up: the service does answer, so it is not silent; what it shows now
// was reported as failed (its event comes again), so it leaves the screen at once.
void close_late(GDBusMessage* reply) {
  if (!reply || g_dbus_message_get_message_type(reply) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) return;
  GVariant* body = g_dbus_message_get_body(reply);
  const gchar* sender = g_dbus_message_get_sender(reply);
  if (!body || !sender || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) return;
  guint32 id = 0;
  g_variant_get(body, "(u)", &id);
  close_notification(sender, id);
}

void answered(NotifyCall& call, GDBusMessage* reply, GErrorPtr error) {
  Worker& w = worker();
  GError* raw_error = nullptr;
  if (reply && g_dbus_message_to_gerror(reply, &raw_error)) error.reset(raw_error);
  if (!reply || error) {
    const Error failure = service_error(error.get());
    if (failure.kind == ErrorKind::timeout) note_time_out(call.asked);
    // That owner may be gone: its capabilities are asked again of whoever owns the name now.
    if (failure.kind != ErrorKind::timeout && w.capabilities && w.capabilities->service == call.service) {
      w.capabilities.reset();
    }
    return call.done(std::unexpected(failure));
  }
  GVariant* body = g_dbus_message_get_body(reply);
  const gchar* sender = g_dbus_message_get_sender(reply);
  if (!body || !sender || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
    return call.done(std::unexpected(service_error(nullptr)));
  }
  // A name that answered Notify but not GetCapabilities: another owner now, trust neither.
  if (!call.service.empty() && call.service != sender) {
    w.capabilities.reset();
    return call.done(fail(ErrorKind::other, "Der Benachrichtigungsdienst hat gewechselt."));
  }
  guint32 id = 0;
  g_variant_get(body, "(u)", &id);
  if (call.toast) keep_toast(id, sender, std::move(*call.toast));
  call.done({});
}

void stop_timer(NotifyCall& call) {
  if (!call.timer) return;
  g_source_destroy(call.timer);
  g_source_unref(call.timer);
  call.timer = nullptr;
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<SharedCall> held(static_cast<SharedCall*>(data));
  NotifyCall& call = **held;
  run_guarded("Benachrichtigungsdienst", [&] {
    Worker& w = worker();
    GError* raw_error = nullptr;
    const GObjectPtr<GDBusMessage> reply(
        g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &raw_error));
    GErrorPtr error(raw_error);
    // Any answer, however late, says the owner is there.
    if (reply && w.silence && w.silence->owner == call.asked) w.silence.reset();
    if (call.given_up) return close_late(reply.get());
    stop_timer(call);
    answered(call, reply.get(), std::move(error));
    release_slot();
  });
}

// The call's time-out: it fails as unanswered and frees its slot; its answer is still heard.
gboolean on_call_timeout(gpointer data) {
  NotifyCall& call = **static_cast<SharedCall*>(data);
  run_guarded("Benachrichtigungsdienst", [&] {
    g_source_unref(call.timer);
    call.timer = nullptr;
    call.given_up = true;
    note_time_out(call.asked);
    const NotificationDone done = std::exchange(call.done, {});
    call.toast.reset();
    done(std::unexpected(timeout_error()));
    release_slot();
  });
  return G_SOURCE_REMOVE;
}

void drop_call(gpointer data) { delete static_cast<SharedCall*>(data); }

// Holds a slot: it is freed by the answer or the time-out, or here when nothing is sent.
void start_notify(NotifyJob job) {
  with_capabilities([job = std::move(job)](std::expected<Answered, Error> answered) mutable {
    const auto give_up = [&](Error error) {
      job.done(std::unexpected(std::move(error)));
      release_slot();
    };
    // Only a silent service fails here; one that could not say what it reads gets the safe guess.
    if (!answered && answered.error().kind == ErrorKind::timeout) return give_up(answered.error());
    const Answered known = answered ? *answered : Answered{};
    auto arguments = job.compose(known.capabilities);
    if (!arguments) return give_up(arguments.error());
    // To the owner whose capabilities were read, so another owner never gets a notification made
    // for what its predecessor reads.
    const std::string destination = known.service.empty() ? notifications_name : known.service;
    const GObjectPtr<GDBusMessage> message(
        g_dbus_message_new_method_call(destination.c_str(), notifications_path, notifications_name, "Notify"));
    g_dbus_message_set_body(message.get(), *arguments);
    Worker& w = worker();
    auto call = std::make_shared<NotifyCall>(NotifyCall{known.service, known.service.empty() ? w.owner : known.service,
                                                        std::move(job.done), std::move(job.toast)});
    call->timer = g_timeout_source_new(static_cast<guint>(w.timeout_ms));
    g_source_set_callback(call->timer, on_call_timeout, new SharedCall(call), drop_call);
    g_source_attach(call->timer, w.context);
    const auto late_limit = std::chrono::duration_cast<std::chrono::milliseconds>(notifications_late_answer_limit);
    g_dbus_connection_send_message_with_reply(w.bus, message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                              static_cast<int>(std::max<std::int64_t>(late_limit.count(), w.timeout_ms)),
                                              nullptr, nullptr, on_notified, new SharedCall(call));
  });
}

// Sends waiting jobs while slots are free. A job that fails at once frees its slot inside the loop.
void pump() {
  Worker& w = worker();
  if (w.pumping) return;
  w.pumping = true;
  while (w.in_flight < notifications_in_flight && !w.queued.empty()) {
    NotifyJob job = std::move(w.queued.front());
    w.queued.pop_front();
    ++w.in_flight;
    start_notify(std::move(job));
  }
  w.pumping = false;
}

// On the worker, first of all: the bus, the owner's watch and the signals.
void start_on_worker(Worker& w) {
  GError* raw_error = nullptr;
  w.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
  const GErrorPtr error(raw_error);
  if (!w.bus) {
    w.no_bus = Error{ErrorKind::connection, std::string("Der Sitzungsbus ist nicht erreichbar: ") +
                                                (error ? error->message : "unbekannter Fehler")};
    return;
  }
  for (const char* member : {"ActionInvoked", "NotificationClosed"}) {
    g_dbus_connection_signal_subscribe(w.bus, nullptr, notifications_name, member, notifications_path, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_signal, nullptr, nullptr);
  }
  g_bus_watch_name_on_connection(
      w.bus, notifications_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer) {
        run_guarded("Benachrichtigungsdienst", [&] { owner_changed(owner ? owner : ""); });
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        run_guarded("Benachrichtigungsdienst", [] { owner_changed(""); });
      },
      nullptr, nullptr);
}

// Lives as long as the process: answers and signals may come until the end.
Worker& worker() {
  static Worker* const made = [] {
    auto* w = new Worker;
    w->context = g_main_context_new();
    if (const auto timeout = main_state().test.notification_timeout) w->timeout_ms = static_cast<int>(timeout->count());
    auto thread = spawn_thread("qv-notify", [w](std::stop_token) {
      g_main_context_push_thread_default(w->context);
      start_on_worker(*w);
      GMainLoop* loop = g_main_loop_new(w->context, FALSE);
      g_main_loop_run(loop);  // for the life of the process
    });
    if (thread) {
      // Detached: it may block in a silent bus or peer at the exit; it uses only the Worker, which
      // is never freed.
      thread->detach();
    } else {
      w->not_started = Error{ErrorKind::other, "Der Benachrichtigungsdienst konnte nicht starten: " + thread.error()};
    }
    return w;
  }();
  return *made;
}

gboolean run_job(gpointer data) {
  run_guarded("Benachrichtigungsdienst", [&] { (*static_cast<std::function<void()>*>(data))(); });
  return G_SOURCE_REMOVE;
}

void drop_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void send_notification(ComposeNotify compose, NotificationDone done, std::optional<PendingToast> toast) {
  if (!done) done = [](Result) {};
  Worker& w = worker();
  if (w.not_started) return done(std::unexpected(*w.not_started));
  auto* job = new std::function<void()>(
      [compose = std::move(compose), done = std::move(done), toast = std::move(toast)]() mutable {
        Worker& w = worker();
        if (w.no_bus) return done(std::unexpected(*w.no_bus));
        w.queued.push_back({std::move(compose), std::move(done), std::move(toast)});
        pump();
      });
  GSource* idle = g_idle_source_new();
  g_source_set_callback(idle, run_job, job, drop_job);
  g_source_attach(idle, w.context);
  g_source_unref(idle);
}

std::int32_t toast_expiry_ms(const Toast& toast) {
  if (toast.scenario == ToastScenario::reminder) return 0;
  return toast.long_duration ? toast_long_duration_ms : -1;
}

std::string escaped_markup(std::string_view text) {
  const std::string copy(text);
  const GFreed<gchar> escaped(g_markup_escape_text(copy.data(), static_cast<gssize>(copy.size())));
  return escaped.get();
}

}  // namespace qv::platform::gtk
