// Headless dialogs and desktop services: answers kept for the driver, start at sign-in, the start-up
// task, the jump list, single instance, deep links, process identity and the opener.
#include <utility>

#include "platform/desktop_linux.hpp"
#include "platform/headless/internal.hpp"

namespace qv::platform::backend {

using namespace headless_impl;

// ---------------------------------------------------------------- dialogs

void show_message_dialog(MessageDialog dialog, DialogAnswerHandler on_answer) {
  Lock held(desktop().mutex);
  // The call returns without an answer: the handler is stored beside its dialog and not called
  // here.
  desktop().state.dialogs.emplace_back(std::move(dialog), std::move(on_answer));
}

// ---------------------------------------------------------------- start at sign-in

std::expected<bool, Error> autostart_entry_enabled() {
  Lock held(desktop().mutex);
  return desktop().state.autostart_entry;
}

Result autostart_entry_enable() {
  Lock held(desktop().mutex);
  desktop().state.autostart_entry = true;
  return {};
}

Result autostart_entry_disable() {
  Lock held(desktop().mutex);
  desktop().state.autostart_entry = false;
  return {};
}

namespace {

Error no_startup_task(std::string_view task_id) {
  return {ErrorKind::not_found, "Die Startaufgabe \"" + std::string(task_id) + "\" gibt es nicht."};
}

// The awaited part of an asynchronous call: the switch "<operation>_wait" fails it.
std::optional<AsyncFailure> awaited(const State& s, std::string_view operation, std::string_view task_id) {
  // For startup_task_open the switch looked up is "startup_task_open_wait". It is checked before
  // the task itself, so its message wins when the task is missing as well.
  if (auto message = switched_off(s, std::string(operation) + "_wait")) {
    return AsyncFailure{AsyncFailure::Stage::wait, {ErrorKind::other, std::move(*message)}};
  }
  if (!s.startup_task) return AsyncFailure{AsyncFailure::Stage::wait, no_startup_task(task_id)};
  return std::nullopt;
}

}  // namespace

// Changes nothing; it only reports whether the awaited step succeeds.
std::expected<void, AsyncFailure> startup_task_open(std::string_view task_id) {
  Lock held(desktop().mutex);
  if (auto failure = awaited(desktop().state, "startup_task_open", task_id)) return std::unexpected(*failure);
  return {};
}

std::expected<std::int32_t, Error> startup_task_state(std::string_view task_id) {
  Lock held(desktop().mutex);
  if (!desktop().state.startup_task) return std::unexpected(no_startup_task(task_id));
  return *desktop().state.startup_task;
}

std::expected<std::int32_t, AsyncFailure> startup_task_request_enable(std::string_view task_id) {
  Lock held(desktop().mutex);
  State& s = desktop().state;
  if (auto failure = awaited(s, "startup_task_request_enable", task_id)) return std::unexpected(*failure);
  // A reference into the kept optional, so the assignments below change the desktop's state.
  // Dereferencing is valid because awaited has already returned a failure for a missing task.
  std::int32_t& state = *s.startup_task;
  // A result set in advance overrides any current state. Otherwise only 0 turns into 2; a state of
  // 1, for example, stays 1 and is returned as a success, so callers must look at the value.
  if (s.startup_task_enable_result) {
    state = *s.startup_task_enable_result;
  } else if (state == 0) {
    state = 2;
  }
  return state;
}

// Undoes a request that went from 0 to 2. In any other state nothing changes and the call still
// succeeds.
Result startup_task_disable(std::string_view task_id) {
  Lock held(desktop().mutex);
  State& s = desktop().state;
  if (!s.startup_task) return std::unexpected(no_startup_task(task_id));
  // Only a task the user's program enabled can be switched off; policy states stay.
  if (*s.startup_task == 2) *s.startup_task = 0;
  return {};
}

// ---------------------------------------------------------------- jump list

struct JumpListDraft {
  std::string app_id;
  std::vector<JumpListTask> tasks;
};

namespace {

// Ends a draft; gives it back for freeing outside the lock.
std::unique_ptr<JumpListDraft> finish(State& s, JumpListDraft* draft) {
  // The set and open_builds must change together: with two drafts open, finishing one leaves a
  // count of 1. The draft must come from jump_list_begin and be finished only once, because
  // ownership passes to the returned pointer.
  s.jump_list_drafts.erase(draft);
  s.jump_list.open_builds = s.jump_list_drafts.size();
  return std::unique_ptr<JumpListDraft>(draft);
}

}  // namespace

std::expected<JumpListDraft*, Error> jump_list_begin(std::string_view app_id) {
  Lock held(desktop().mutex);
  // The set only tracks the draft and does not own it. The caller must end it with exactly one of
  // commit, abort or drop, or it is never freed.
  auto* draft = new JumpListDraft{std::string(app_id), {}};
  desktop().state.jump_list_drafts.insert(draft);
  desktop().state.jump_list.open_builds = desktop().state.jump_list_drafts.size();
  return draft;
}

// A task's link can fail on its own: the switch "jump_list_add_task:<argument>".
Result jump_list_add_task(JumpListDraft* draft, const JumpListTask& task) {
  Lock held(desktop().mutex);
  // A failing task is left out, but the draft stays open with the tasks added so far and must
  // still be ended.
  if (auto message = switched_off(desktop().state, "jump_list_add_task:" + task.argument)) {
    return fail(ErrorKind::other, std::move(*message));
  }
  draft->tasks.push_back(task);
  return {};
}

Result jump_list_commit(JumpListDraft* draft) {
  Lock held(desktop().mutex);
  State& s = desktop().state;
  // The draft is freed when this function returns, so the caller's pointer must not be used
  // afterwards.
  const auto owned = finish(s, draft);
  s.jump_list.app_id = owned->app_id;
  // Replaces the whole published list: committing one task over an earlier three leaves one.
  s.jump_list.tasks = owned->tasks;
  s.jump_list.last_aborted = false;
  return {};
}

// The app_id and tasks of the last commit stay in place; only the flag records the abort, until
// the next commit clears it.
void jump_list_abort(JumpListDraft* draft) {
  Lock held(desktop().mutex);
  (void)finish(desktop().state, draft);
  desktop().state.jump_list.last_aborted = true;
}

// Frees the draft like an abort but leaves last_aborted as it was, so a test can tell the two
// apart.
void jump_list_drop(JumpListDraft* draft) {
  Lock held(desktop().mutex);
  (void)finish(desktop().state, draft);
}

// ---------------------------------------------------------------- single instance and deep links

std::expected<InstanceRole, Error> claim_single_instance(std::string_view app_identifier,
                                                         const std::vector<std::string>& arguments,
                                                         SecondInstanceHandler on_second) {
  {
    Lock held(desktop().mutex);
    State& s = desktop().state;
    if (s.single_instance == SingleInstanceFlavour::in_process) {
      // Only a primary instance keeps the handler; in any other role it is discarded and just the
      // role is returned.
      if (s.in_process_role == InstanceRole::primary) {
        s.on_second = std::make_shared<SecondInstanceHandler>(std::move(on_second));
      }
      return s.in_process_role;
    }
  }
  // Reached with the mutex released and with on_second intact, since the branch that moves from it
  // has already returned.
  return upcalls().claim_user_single_instance(app_identifier, arguments, std::move(on_second));
}

Result register_deep_link_schemes(const std::vector<std::string>& schemes) {
  Lock held(desktop().mutex);
  // Each call replaces the earlier list, so an empty one clears it.
  desktop().state.deep_link_schemes = schemes;
  return {};
}

// ---------------------------------------------------------------- process and package identity

std::optional<std::string> package_app_user_model_id() {
  Lock held(desktop().mutex);
  return desktop().state.package_id;
}

void set_process_app_user_model_id(std::string_view id) {
  Lock held(desktop().mutex);
  desktop().state.process_id = std::string(id);
}

std::string_view runtime_name() { return "headless"; }

// ---------------------------------------------------------------- opener

Result open_url(const Url& url) {
  std::optional<std::filesystem::path> program;
  {
    Lock held(desktop().mutex);
    // Recorded before anything is started, so an address whose program fails to start still
    // appears in opened.
    if (desktop().state.recording) desktop().state.opened.push_back(url.href());
    program = desktop().state.opener_program;
  }
  // Without a program set, nothing is started and the call counts as a success.
  if (!program) return {};
  std::vector<std::string> arguments = xdg::opener_arguments(url);
  // Only the program name is swapped; the remaining arguments stay as opener_arguments built them.
  // The program is started with the mutex free.
  arguments.front() = program->string();
  auto spawned = xdg::spawn_detached(arguments);
  if (!spawned) return fail(ErrorKind::io, std::move(spawned.error()));
  return {};
}

}  // namespace qv::platform::backend
