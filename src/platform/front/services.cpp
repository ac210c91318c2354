// Dialogs and desktop services: start at sign-in, the start-up task, the jump list, single
// instance, deep links, process identity and the opener.
#include <memory>
#include <string>
#include <utility>

#include "platform/desktop_linux.hpp"
#include "platform/front/state.hpp"

namespace qv::platform {

using namespace front;

// ---------------------------------------------------------------- dialogs

Result show_message_dialog(MessageDialog dialog, DialogAnswerHandler on_answer) {
  // Copied first, since the body moves `dialog` into the backend while the call's record and the
  // parent check need these texts.
  const std::string parent = dialog.parent, title = dialog.title;
  // A dialog that is not shown drops `on_answer` here, never run.
  return main_call<void>({"show_message_dialog", parent, title}, [&]() -> Result {
    // An empty parent is accepted as a dialog without an owner. A label that is unknown or names a
    // child view is refused, because is_window accepts only facts that are not a child's.
    if (!parent.empty() && !is_window(seen(parent))) return std::unexpected(missing_window(parent));
    backend::show_message_dialog(std::move(dialog), std::move(on_answer));
    return {};
  });
}

// ---------------------------------------------------------------- start at sign-in

std::expected<bool, Error> autostart_entry_enabled() {
  // Goes through run_call, not main_call, so the front asks for no particular thread here; the
  // same holds for enabling and disabling.
  return run_call<bool>({"autostart_entry_enabled", "", ""}, [] { return backend::autostart_entry_enabled(); });
}

Result autostart_entry_enable() {
  return run_call<void>({"autostart_entry_enable", "", ""}, [] { return backend::autostart_entry_enable(); });
}

Result autostart_entry_disable() {
  return run_call<void>({"autostart_entry_disable", "", ""}, [] { return backend::autostart_entry_disable(); });
}

namespace {

// An asynchronous call: a failure reported with the call is one at its start.
template <class T, class Body>
std::expected<T, AsyncFailure> run_async(std::string_view operation, std::string_view task_id, Body body) {
  // Does by hand what run_call does, because the error type is AsyncFailure and a failure from
  // enter has to be given a stage.
  const backend::Entered entered = enter({operation, task_id, ""});
  if (entered.failure) return std::unexpected(AsyncFailure{AsyncFailure::Stage::start, std::move(*entered.failure)});
  std::expected<T, AsyncFailure> result = body();
  // A failure from the body keeps the stage the backend gave it; it is only marked here, under the
  // id enter handed out.
  if (!result) call_failed(entered.id);
  return result;
}

}  // namespace

std::expected<void, AsyncFailure> startup_task_open(std::string_view task_id) {
  return run_async<void>("startup_task_open", task_id, [&] { return backend::startup_task_open(task_id); });
}

// The state query reports a plain Error through run_call, unlike opening and enabling, whose
// failures carry a stage.
std::expected<std::int32_t, Error> startup_task_state(std::string_view task_id) {
  return run_call<std::int32_t>({"startup_task_state", task_id, ""}, [&] { return backend::startup_task_state(task_id); });
}

std::expected<std::int32_t, AsyncFailure> startup_task_request_enable(std::string_view task_id) {
  return run_async<std::int32_t>("startup_task_request_enable", task_id,
                                 [&] { return backend::startup_task_request_enable(task_id); });
}

Result startup_task_disable(std::string_view task_id) {
  return run_call<void>({"startup_task_disable", task_id, ""}, [&] { return backend::startup_task_disable(task_id); });
}

// ---------------------------------------------------------------- jump list

struct JumpListBuild {
  // Kept so that later calls on the build can be recorded under the same id that began it.
  std::string app_id;
  // Belongs to the backend and is not freed with this struct. Ending a build hands it back once:
  // to jump_list_commit, jump_list_drop or jump_list_abort.
  backend::JumpListDraft* draft = nullptr;
};

namespace {

Error no_build() { return refused("Keine Sprungliste im Aufbau."); }

}  // namespace

// On success the caller owns the returned build and must end it with one jump_list_commit or
// jump_list_abort. Both delete it, so the pointer must not be used afterwards.
std::expected<JumpListBuild*, Error> jump_list_begin(std::string_view app_id) {
  return run_call<JumpListBuild*>({"jump_list_begin", app_id, ""}, [&]() -> std::expected<JumpListBuild*, Error> {
    // Refused before the backend makes a draft, so there is nothing to give back on this path.
    if (app_id.empty()) return std::unexpected(refused("Die Sprungliste braucht eine Anwendungskennung."));
    backend::JumpListDraft* draft = QV_TRY(backend::jump_list_begin(app_id));
    return new JumpListBuild{std::string(app_id), draft};
  });
}

Result jump_list_add_task(JumpListBuild* build, const JumpListTask& task) {
  // The record is put together before the body runs, so a null build has to be handled here as
  // well as in the body.
  return run_call<void>({"jump_list_add_task", build ? build->app_id : "", task.argument}, [&]() -> Result {
    if (!build) return std::unexpected(no_build());
    // The argument may be empty; a program and a title are required. A refused task leaves the
    // build open, so the caller can add others and must still commit or abort.
    if (task.program.empty() || task.title.empty()) {
      return std::unexpected(refused("Die Aufgabe braucht ein Programm und einen Titel."));
    }
    return backend::jump_list_add_task(build->draft, task);
  });
}

Result jump_list_commit(JumpListBuild* build) {
  // Takes ownership before anything can return, so the build is deleted on success and on failure
  // alike. Deleting a null pointer does nothing.
  const std::unique_ptr<JumpListBuild> owned(build);
  const backend::Entered entered = enter({"jump_list_commit", build ? build->app_id : "", ""});
  if (!build) {
    call_failed(entered.id);
    // A failure the backend reported for the call goes before the front's own error for a missing
    // build.
    return std::unexpected(entered.failure.value_or(no_build()));
  }
  if (entered.failure) {
    // The commit will not happen, and deleting the build does not release its draft, so the draft
    // is dropped explicitly.
    backend::jump_list_drop(build->draft);
    return std::unexpected(*entered.failure);
  }
  auto committed = backend::jump_list_commit(build->draft);
  if (!committed) call_failed(entered.id);
  return committed;
}

void jump_list_abort(JumpListBuild* build) {
  const std::unique_ptr<JumpListBuild> owned(build);
  (void)enter({"jump_list_abort", build ? build->app_id : "", ""});
  // The answer of enter is ignored above: even a call the backend wants to fail must give up its
  // draft. A null build is recorded and otherwise does nothing.
  if (build) backend::jump_list_abort(build->draft);
}

// ---------------------------------------------------------------- single instance and deep links

std::expected<InstanceRole, Error> claim_single_instance(std::string_view app_identifier,
                                                         const std::vector<std::string>& arguments,
                                                         SecondInstanceHandler on_second) {
  // Joined with spaces for the record; the backend gets the separate arguments. If enter reports a
  // failure the body never runs, and `on_second` is dropped without being called.
  std::string argument;
  for (const auto& part : arguments) argument += (argument.empty() ? "" : " ") + part;
  return run_call<InstanceRole>({"claim_single_instance", app_identifier, argument}, [&] {
    return backend::claim_single_instance(app_identifier, arguments, std::move(on_second));
  });
}

Result register_deep_link_schemes(const std::vector<std::string>& schemes) {
  std::string argument;
  // Recorded with commas, so {"qv", "qvx"} becomes "qv,qvx"; the backend gets the list itself.
  for (const auto& scheme : schemes) argument += (argument.empty() ? "" : ",") + scheme;
  return run_call<void>({"register_deep_link_schemes", "", argument},
                        [&] { return backend::register_deep_link_schemes(schemes); });
}

// ---------------------------------------------------------------- process and package identity

std::optional<std::string> package_app_user_model_id() {
  // None from the backend is an ordinary answer here, for a process without a package identity,
  // and does not mark the call failed.
  if (enter({"package_app_user_model_id", "", ""}).failure) return std::nullopt;
  return backend::package_app_user_model_id();
}

Result set_process_app_user_model_id(std::string_view id) {
  // The backend operation reports no result, so `done` turns it into the success run_call expects.
  return run_call<void>({"set_process_app_user_model_id", "", id},
                        [&] { return done([&] { backend::set_process_app_user_model_id(id); }); });
}

std::optional<std::filesystem::path> current_executable_path() {
  const backend::Entered entered = enter({"current_executable_path", "", ""});
  if (entered.failure) return std::nullopt;
  auto path = xdg::executable_path();
  // run_call does not fit an optional result, so its steps are spelled out. A path that cannot be
  // found marks the call failed, though the caller sees the same none as for a failure from enter.
  if (!path) call_failed(entered.id);
  return path;
}

// Does not go through enter, so it is not recorded and cannot be made to fail there.
std::string_view runtime_name() { return backend::runtime_name(); }

// ---------------------------------------------------------------- notifications

Result show_notification(std::string_view title, std::string_view body) {
  return run_call<void>({"show_notification", "", title}, [&]() -> Result {
    // An empty body is accepted; only the title is required. The title is recorded as the call's
    // argument, the body is not.
    if (title.empty()) return std::unexpected(refused("Die Benachrichtigung braucht einen Titel."));
    return backend::show_notification(title, body);
  });
}

// ---------------------------------------------------------------- push channel

std::expected<PushChannelRequest, Error> request_push_channel() {
  return run_call<PushChannelRequest>({"request_push_channel", "", ""}, []() -> std::expected<PushChannelRequest, Error> {
    // Asks the backend directly rather than through the front's function of the same name, which
    // would record a second call.
    if (!backend::package_app_user_model_id()) {
      return fail(ErrorKind::not_found, "Ohne Paketidentität gibt es keinen Push-Kanal.");
    }
    return backend::request_push_channel();
  });
}

std::expected<PushChannel, Error> push_channel_wait(PushChannelRequest request) {
  // The call's label is text, so the numeric id is written out: request 3 is recorded as "3".
  return run_call<PushChannel>({"push_channel_wait", std::to_string(request.id), ""},
                               [&] { return backend::push_channel_wait(request); });
}

std::expected<std::string, Error> push_channel_uri(PushChannel channel) {
  return run_call<std::string>({"push_channel_uri", std::to_string(channel.id), ""},
                               [&] { return backend::push_channel_uri(channel); });
}

std::expected<std::uint64_t, Error> push_channel_add_received_handler(PushChannel channel,
                                                                      std::function<void()> on_received) {
  return run_call<std::uint64_t>({"push_channel_add_received_handler", std::to_string(channel.id), ""},
                                 [&]() -> std::expected<std::uint64_t, Error> {
                                   // An empty std::function would throw when called, so it is
                                   // refused before it is registered. The number returned on
                                   // success is the one push_channel_remove_received_handler
                                   // takes.
                                   if (!on_received) return std::unexpected(refused("Der Ereignishandler fehlt."));
                                   return backend::push_channel_add_received_handler(channel, std::move(on_received));
                                 });
}

// Needs both the channel and the number its registration returned; removing registration 7 from
// channel 3 is recorded as "3" and "7".
Result push_channel_remove_received_handler(PushChannel channel, std::uint64_t registration) {
  return run_call<void>({"push_channel_remove_received_handler", std::to_string(channel.id),
                         std::to_string(registration)},
                        [&] { return backend::push_channel_remove_received_handler(channel, registration); });
}

Result push_channel_close(PushChannel channel) {
  return run_call<void>({"push_channel_close", std::to_string(channel.id), ""},
                        [&] { return backend::push_channel_close(channel); });
}

// ---------------------------------------------------------------- opener

Result open_url(const Url& url) {
  // Held in a local so that the text outlives the whole call; the backend gets the parsed URL, not
  // this text.
  const std::string href = url.href();
  return run_call<void>({"open_url", "", href}, [&] { return backend::open_url(url); });
}

}  // namespace qv::platform
