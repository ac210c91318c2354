// Headless dialogs and desktop services: answers kept for the driver, start at sign-in, the start-up
// task, the jump list, single instance, deep links, process identity and the opener.
#include <utility>

#include "base/output.hpp"
#include "base/thread.hpp"
#include "platform/headless/internal.hpp"
#include "platform/desktop_linux.hpp"
#include "platform/single_instance_linux.hpp"

namespace qv::platform {

using namespace headless_impl;

// ---------------------------------------------------------------- dialogs

Result show_message_dialog(MessageDialog dialog, DialogAnswerHandler on_answer) {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "show_message_dialog", dialog.parent, dialog.title, Thread::main)) {
    held.unlock();  // `on_answer` goes outside the lock, never run
    return std::unexpected(*error);
  }
  b.state.dialogs.emplace_back(std::move(dialog), std::move(on_answer));
  return {};
}

// ---------------------------------------------------------------- start at sign-in

std::expected<bool, std::string> autostart_entry_enabled() {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "autostart_entry_enabled", "", "")) return std::unexpected(*error);
  return b.state.autostart_entry;
}

Result autostart_entry_enable() {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "autostart_entry_enable", "", "")) return std::unexpected(*error);
  b.state.autostart_entry = true;
  return {};
}

Result autostart_entry_disable() {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "autostart_entry_disable", "", "")) return std::unexpected(*error);
  b.state.autostart_entry = false;
  return {};
}

namespace {

std::string no_startup_task(std::string_view task_id) {
  return "Die Startaufgabe \"" + std::string(task_id) + "\" gibt es nicht.";
}

// An asynchronous call: its start, then its awaited result; the switch "<operation>_wait" fails the latter.
std::optional<AsyncFailure> enter_async(State& s, std::string_view operation, std::string_view task_id) {
  if (auto error = enter(s, operation, std::string(task_id), "")) {
    return AsyncFailure{AsyncFailure::Stage::start, *error};
  }
  std::optional<std::string> error;
  if (const auto found = s.failures.find(std::string(operation) + "_wait"); found != s.failures.end()) {
    error = found->second;
  } else if (!s.startup_task) {
    error = no_startup_task(task_id);
  }
  if (!error) return std::nullopt;
  mark_failed(s);
  return AsyncFailure{AsyncFailure::Stage::wait, *error};
}

}  // namespace

std::expected<void, AsyncFailure> startup_task_open(std::string_view task_id) {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto failure = enter_async(b.state, "startup_task_open", task_id)) return std::unexpected(*failure);
  return {};
}

std::expected<std::int32_t, std::string> startup_task_state(std::string_view task_id) {
  Backend& b = backend();
  Lock held(b.mutex);
  std::optional<std::string> error = enter(b.state, "startup_task_state", std::string(task_id), "");
  if (!error && !b.state.startup_task) error = no_startup_task(task_id);
  if (error) {
    mark_failed(b.state);
    return std::unexpected(*error);
  }
  return *b.state.startup_task;
}

std::expected<std::int32_t, AsyncFailure> startup_task_request_enable(std::string_view task_id) {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto failure = enter_async(b.state, "startup_task_request_enable", task_id)) return std::unexpected(*failure);
  std::int32_t& state = *b.state.startup_task;
  if (b.state.startup_task_enable_result) {
    state = *b.state.startup_task_enable_result;
  } else if (state == 0) {
    state = 2;
  }
  return state;
}

Result startup_task_disable(std::string_view task_id) {
  Backend& b = backend();
  Lock held(b.mutex);
  std::optional<std::string> error = enter(b.state, "startup_task_disable", std::string(task_id), "");
  if (!error && !b.state.startup_task) error = no_startup_task(task_id);
  if (error) {
    mark_failed(b.state);
    return std::unexpected(*error);
  }
  // Only a task the user's program enabled can be switched off; policy states stay.
  if (*b.state.startup_task == 2) *b.state.startup_task = 0;
  return {};
}

// ---------------------------------------------------------------- jump list

struct JumpListBuild {
  std::string app_id;
  std::vector<JumpListTask> tasks;
};

std::expected<JumpListBuild*, std::string> jump_list_begin(std::string_view app_id) {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "jump_list_begin", std::string(app_id), "")) return std::unexpected(*error);
  auto* build = new JumpListBuild{std::string(app_id), {}};
  b.state.jump_list_builds.insert(build);
  b.state.jump_list.open_builds = b.state.jump_list_builds.size();
  return build;
}

Result jump_list_add_task(JumpListBuild* build, const JumpListTask& task) {
  Backend& b = backend();
  Lock held(b.mutex);
  std::optional<std::string> error =
      enter(b.state, "jump_list_add_task", build ? build->app_id : "", task.argument);
  if (!error) {
    if (const auto found = b.state.failures.find("jump_list_add_task:" + task.argument);
        found != b.state.failures.end()) {
      error = found->second;
    } else if (!build) {
      error = std::string("Keine Sprungliste in Arbeit.");
    }
    if (error) mark_failed(b.state);
  }
  if (error) return std::unexpected(*error);
  build->tasks.push_back(task);
  return {};
}

namespace {

// Ends a build; gives it back for freeing outside the lock.
std::unique_ptr<JumpListBuild> finish_build(State& s, JumpListBuild* build) {
  s.jump_list_builds.erase(build);
  s.jump_list.open_builds = s.jump_list_builds.size();
  return std::unique_ptr<JumpListBuild>(build);
}

}  // namespace

Result jump_list_commit(JumpListBuild* build) {
  Backend& b = backend();
  Lock held(b.mutex);
  std::optional<std::string> error = enter(b.state, "jump_list_commit", build ? build->app_id : "", "");
  if (!error && !build) {
    error = std::string("Keine Sprungliste in Arbeit.");
    mark_failed(b.state);
  }
  if (!build) return std::unexpected(*error);
  const auto owned = finish_build(b.state, build);
  if (error) return std::unexpected(*error);
  b.state.jump_list.app_id = owned->app_id;
  b.state.jump_list.tasks = owned->tasks;
  b.state.jump_list.last_aborted = false;
  return {};
}

void jump_list_abort(JumpListBuild* build) {
  Backend& b = backend();
  Lock held(b.mutex);
  (void)enter(b.state, "jump_list_abort", build ? build->app_id : "", "");
  if (!build) return;
  (void)finish_build(b.state, build);
  b.state.jump_list.last_aborted = true;
}

// ---------------------------------------------------------------- single instance and deep links

std::expected<InstanceRole, std::string> claim_single_instance(std::string_view app_identifier,
                                                               const std::vector<std::string>& arguments,
                                                               SecondInstanceHandler on_second) {
  auto handler = std::make_shared<SecondInstanceHandler>(std::move(on_second));
  const std::string argument = joined(arguments, " ");
  {
    Backend& b = backend();
    Lock held(b.mutex);
    if (b.state.single_instance == SingleInstanceFlavour::in_process ||
        b.state.failures.contains("claim_single_instance")) {
      if (auto error = enter(b.state, "claim_single_instance", std::string(app_identifier), argument)) {
        return std::unexpected(*error);
      }
      if (b.state.in_process_role == InstanceRole::primary) b.state.on_second = handler;
      return b.state.in_process_role;
    }
  }
  // The real guard may wait for a starting primary: recorded once it has answered.
  auto role = xdg::claim_user_single_instance(app_identifier, arguments, [handler](xdg::Handover handover) {
    return run_on_main([handler, handover = std::move(handover)]() mutable {
             if (*handler) (*handler)(std::move(handover.arguments), std::move(handover.working_folder));
           })
        .has_value();
  });
  Lock held(backend().mutex);
  (void)enter(backend().state, "claim_single_instance", std::string(app_identifier), argument);
  if (!role) mark_failed(backend().state);
  return role;
}

Result register_deep_link_schemes(const std::vector<std::string>& schemes) {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "register_deep_link_schemes", "", joined(schemes, ","))) {
    return std::unexpected(*error);
  }
  b.state.deep_link_schemes = schemes;
  return {};
}

// ---------------------------------------------------------------- process and package identity

std::optional<std::string> package_app_user_model_id() {
  Backend& b = backend();
  Lock held(b.mutex);
  if (enter(b.state, "package_app_user_model_id", "", "")) return std::nullopt;
  return b.state.package_id;
}

Result set_process_app_user_model_id(std::string_view id) {
  Backend& b = backend();
  Lock held(b.mutex);
  if (auto error = enter(b.state, "set_process_app_user_model_id", "", std::string(id))) return std::unexpected(*error);
  b.state.process_id = std::string(id);
  return {};
}

std::optional<std::filesystem::path> current_executable_path() {
  Backend& b = backend();
  Lock held(b.mutex);
  if (enter(b.state, "current_executable_path", "", "")) return std::nullopt;
  auto path = xdg::executable_path();
  if (!path) mark_failed(b.state);
  return path;
}

// ---------------------------------------------------------------- opener

Result open_url(const Url& url) {
  std::optional<std::filesystem::path> program;
  const std::string href = url.href();
  {
    Backend& b = backend();
    Lock held(b.mutex);
    if (auto error = enter(b.state, "open_url", "", href)) return std::unexpected(*error);
    if (b.state.recording) b.state.opened.push_back(href);
    program = b.state.opener_program;
  }
  if (!program) return {};
  std::vector<std::string> arguments = xdg::opener_arguments(url);
  arguments.front() = program->string();
  return xdg::spawn_detached(arguments);
}

}  // namespace qv::platform
