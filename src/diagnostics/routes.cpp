/*
 * Runs the diagnostics requests of the page and answers in the web view they came from. The
 * dispatcher settles the target label, the handler picks the action by path, and a non-empty text
 * or an error goes back as a result call. An empty success text means there is nothing to
 * announce. Clearing with confirmation finishes later, in the dialog's callback, which sends its
 * own status and result.
 */
#include "diagnostics/routes.hpp"

#include <utility>

#include "base/output.hpp"
#include "base/url.hpp"
#include "config/app_config.hpp"
#include "diagnostics/context.hpp"
#include "diagnostics/session_file.hpp"
#include "diagnostics/sanitiser.hpp"
#include "diagnostics/status.hpp"
#include "platform/dialogs.hpp"
#include "platform/event_loop.hpp"
#include "platform/opener.hpp"
#include "platform/webviews.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/init_script.hpp"

namespace qv {
namespace {

std::string deleted_message(std::uint64_t count) {
  return std::to_string(count) + " lokale Diagnosedatei(en) wurden gelöscht.";
}

// Evaluated in `label` on the main thread, and only while that web view exists.
void answer_in(std::string label, std::string script) {
  // The closure owns both strings, because it may run after the caller has returned. The view is
  // looked up when the closure runs, as it can close while the call is queued. The script is moved
  // out, so the closure is good for one run.
  auto evaluate = [label = std::move(label), script = std::move(script)]() mutable {
    if (platform::webview_exists(label)) (void)platform::evaluate_script(label, std::move(script));
  };
  if (platform::is_main_thread()) {
    evaluate();
  } else {
    (void)platform::run_on_main(std::move(evaluate));
  }
}

// An app without its own diagnostics uses the context that diagnostics_context() gives.
DiagnosticsContext& context_of(App& app) { return app.diagnostics ? *app.diagnostics : diagnostics_context(); }

std::expected<std::string, std::string> open_log_folder(App& app) {
  // Null until a log folder has been stored in the context.
  const auto* folder = context_of(app).log_directory();
  if (folder == nullptr) return std::unexpected(std::string(diagnostics_not_initialised));
  if (auto opened = platform::open_folder(*folder); !opened) {
    return std::unexpected("Der QuenToriva-Diagnoseordner konnte nicht geöffnet werden: " + opened.error().message);
  }
  return std::string("Der Diagnoseordner wurde geöffnet.");
}

// Returns an empty text once the dialog is shown, so the dispatcher stays silent while the user
// decides.
std::expected<std::string, std::string> ask_before_clearing(App& app, std::string_view target) {
  platform::MessageDialog dialog;
  dialog.title = clear_dialog_title;
  dialog.message = clear_dialog_text;
  dialog.buttons = {std::string(clear_dialog_confirm), std::string(clear_dialog_cancel)};
  dialog.warning = true;
  // The label is copied because `target` is only a view, but `app` is captured by reference and
  // must outlive the dialog.
  auto shown = platform::show_message_dialog(std::move(dialog), [&app, label = std::string(target)](platform::DialogAnswer answer) {
    // Buttons are told apart by their text, so the confirming label must differ from the
    // cancelling one. An answer of another kind counts as no.
    const bool confirmed = answer.kind == platform::DialogAnswer::Kind::button && answer.label == clear_dialog_confirm;
    on_clear_diagnostics_confirmed(confirmed, app, label);
  });
  if (!shown) return std::unexpected("Die Rückfrage konnte nicht angezeigt werden: " + shown.error().message);
  return std::string();
}

}  // namespace

std::expected<std::string, std::string> handle_diagnostics_route(App& app, const Url& url, std::string_view target) {
  DiagnosticsContext& context = context_of(app);
  const std::string_view path = url.path;
  if (path == route_path::diagnostics_report) {
    QV_TRY(store_page_crash_report(context, query_value(url, "payload")));
    return std::string();
  }
  if (path == route_path::diagnostics_session) {
    const auto reported = query_value(url, "path");
    // A missing `path` is passed on as no value, distinct from one that is present but empty.
    QV_TRY(update_session_path(context, reported ? std::optional<std::string_view>(*reported) : std::nullopt));
    return std::string();
  }
  if (path == route_path::diagnostics_status) {
    publish_diagnostics_status(app, target);
    return std::string();
  }
  if (path == route_path::diagnostics_open_folder) return open_log_folder(app);
  if (path == route_path::diagnostics_clear) {
    // Deletes before publishing, so the status the page receives is read after the deletion. If
    // deleting fails, the macro returns the error and no status is sent.
    const std::uint64_t count = QV_TRY(delete_diagnostics_files(context));
    publish_diagnostics_status(app, target);
    return deleted_message(count);
  }
  if (path == route_path::diagnostics_clear_confirm) return ask_before_clearing(app, target);
  // An unmatched path ends as an empty success, so the page hears nothing.
  return std::string();
}

void run_diagnostics_route(App& app, const RouteCall& call) {
  // Without a resolver the answers go to the main window.
  const std::string target =
      app.resolve_source_tab ? app.resolve_source_tab(app, call.url) : std::string(main_window_label);
  const auto result = handle_diagnostics_route(app, call.url, target);
  if (!result) {
    err_line("QuenToriva Windows-Diagnose: " + result.error());
    emit_diagnostics_result(target, false, result.error());
  } else if (!result->empty()) {
    emit_diagnostics_result(target, true, *result);
  }
}

void publish_diagnostics_status(App& app, std::string_view label) {
  if (!platform::webview_exists(label)) return;
  const auto status = read_diagnostics_status(context_of(app));
  // An unreadable status is dropped without a message, and the page keeps what it shows.
  if (!status) return;
  answer_in(std::string(label),
            guarded_page_call("__quentorivaApplyWindowsDiagnosticsStatus",
                              script_safe_json(diagnostics_status_json(*status))));
}

void emit_diagnostics_result(std::string_view label, bool success, std::string_view message) {
  if (!platform::webview_exists(label)) return;
  // The message can carry error text, so it is serialised for use inside a script before it enters
  // the call.
  const Json result{{"message", message}, {"success", success}};
  answer_in(std::string(label),
            guarded_page_call("__quentorivaApplyWindowsDiagnosticsResult", dump_json_for_script(result)));
}

void on_clear_diagnostics_confirmed(bool confirmed, App& app, const std::string& label) {
  if (!confirmed) return;
  // Deletion goes ahead even if the asking view has closed meanwhile; the calls below check for
  // the view themselves and then send nothing.
  const auto count = delete_diagnostics_files(context_of(app));
  if (!count) {
    emit_diagnostics_result(label, false, count.error());
    return;
  }
  publish_diagnostics_status(app, label);
  emit_diagnostics_result(label, true, deleted_message(*count));
}

}  // namespace qv
