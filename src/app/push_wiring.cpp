/*
 * Gives the push client its view of the desktop: a table of functions that forward to the platform
 * layer and the main window. Assembly builds the table, creates the push context from it and
 * stores the context in the application; stop_push ends the work in that context but does not free
 * it. Functions that touch the main web view move to the main thread where needed, so for them
 * success can mean no more than that the work was queued.
 */
#include "app/push_wiring.hpp"

#include <memory>
#include <string>
#include <utility>

#include "app/main_window.hpp"
#include "platform/event_loop.hpp"
#include "platform/notifications.hpp"
#include "platform/opener.hpp"
#include "platform/os_facts.hpp"
#include "platform/push_channel.hpp"
#include "platform/webviews.hpp"
#include "push/session.hpp"
#include "push/toast.hpp"
#include "shell/app.hpp"
#include "shell/execution_mode.hpp"

namespace qv {
namespace {

Error no_main_webview() { return {ErrorKind::not_found, "Die QuenToriva-Hauptansicht wurde nicht gefunden."}; }

// Each function holds its own copy of the handle, so none depends on the channel object's address
// or on this call's locals.
std::shared_ptr<PushChannel> channel_of(platform::PushChannel handle) {
  auto channel = std::make_shared<PushChannel>();
  channel->uri = [handle] { return platform::push_channel_uri(handle); };
  channel->add_received_handler = [handle](std::function<void()> on_received) {
    return platform::push_channel_add_received_handler(handle, std::move(on_received));
  };
  channel->remove_received_handler = [handle](std::uint64_t registration) {
    return platform::push_channel_remove_received_handler(handle, registration);
  };
  channel->close = [handle] { return platform::push_channel_close(handle); };
  return channel;
}

// Works in two steps: the request is made now and its failure returned at once, while the wait
// runs only when the caller invokes the returned function, which reports its own failure.
std::expected<PendingPushChannel, Error> request_channel() {
  const platform::PushChannelRequest request = QV_TRY(platform::request_push_channel());
  return PendingPushChannel{[request]() -> std::expected<std::shared_ptr<PushChannel>, Error> {
    return channel_of(QV_TRY(platform::push_channel_wait(request)));
  }};
}

}  // namespace

std::expected<void, Error> show_platform_toast(const platform::Toast& toast, platform::ToastActivated on_activated,
                                               NotificationShown shown) {
  return platform::show_toast(toast, std::move(on_activated), std::move(shown));
}

// Empty when the program's path cannot be found out.
std::optional<std::filesystem::path> program_resource_folder() {
  auto program = platform::current_executable_path();
  if (!program) return std::nullopt;
  return program->parent_path();
}

// Some of the functions keep a reference to the application, so it must outlive the returned table
// and every copy of it.
PushPlatform push_platform_for(App& app) {
  PushPlatform desktop;
  desktop.open_in_browser = [](const Url& address) { return platform::open_url(address); };
  desktop.show_notification = [](const std::string& title, const std::string& body, NotificationShown shown) {
    return platform::show_notification(title, body, std::move(shown));
  };
  desktop.show_main_window = [&app] { show_main_window(app); };
  desktop.navigate_main_webview = [](const Url& address) -> std::expected<void, Error> {
    if (!platform::webview_exists(main_window_label)) return std::unexpected(no_main_webview());
    // On the main thread the navigation runs directly and the caller gets its real result. From
    // another thread only a failure to queue is reported; the address is copied because the
    // caller's may be gone by then.
    if (platform::is_main_thread()) return platform::navigate(main_window_label, address);
    return platform::run_on_main([address] { (void)platform::navigate(main_window_label, address); });
  };
  // Called from task threads: the evaluation is queued to the main thread, fire and forget.
  desktop.evaluate_in_main = [](const std::string& script) -> std::expected<void, Error> {
    // Checked before queueing so that a missing view is reported to the caller; what the
    // evaluation itself returns is discarded.
    if (!platform::webview_exists(main_window_label)) return std::unexpected(no_main_webview());
    return platform::run_on_main([script] { (void)platform::evaluate_script(main_window_label, script); });
  };
  desktop.app_user_model_id = [] { return current_app_user_model_id(); };
  desktop.execution_mode_label = [] { return detect_execution_mode().label; };
  desktop.runtime_name = [] { return std::string(platform::runtime_name()); };
  desktop.request_push_channel = [] { return request_channel(); };
  desktop.show_toast = show_platform_toast;
  desktop.resource_folder = program_resource_folder;
  desktop.navigate_main_to_internal_path = [&app](const std::string& path) {
    navigate_main_to_internal_path(app, path);
  };
  return desktop;
}

std::expected<void, Error> assemble_push(App& app, PushContextOptions options) {
  // A writer given by the caller wins. Otherwise the application's is borrowed, so
  // assemble_file_writer has to run before this, and the writer must live as long as the push work
  // uses it.
  if (!options.file_writer && app.file_writer) options.file_writer = app.file_writer.get();
  auto context = QV_TRY(new_push_context(push_platform_for(app), app.settings, std::move(options)));
  // Read before the move below, which leaves the local pointer empty. A failure above returns
  // first, so the application then keeps its old tray and context.
  app.tray = context->tray_runtime;
  app.push_context = std::move(context);
  return {};
}

void stop_push(App& app) {
  // The exit hook calls this unconditionally, also when push was never assembled.
  if (!app.push_context) return;
  // Requests in flight end now rather than at their time-out.
  if (app.push_context->push) app.push_context->push->stop.request_stop();
  // Comes after the stop request and before the joins: the channel is closed first, then the loops
  // are stopped, then the tasks.
  stop_wns_channel(*app.push_context);
  stop_tasks(app.push_context->loops);
  stop_tasks(app.push_context->tasks);
}

}  // namespace qv
