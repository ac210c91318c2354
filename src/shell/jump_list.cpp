/*
 * Fills a jump list from the jump_tasks table on a thread of its own, and finds the route for a
 * task's argument among the program's arguments. Both sides read the same table, so links and
 * lookup agree. create_jump_list begins, adds and commits in that order and sends its failures to
 * standard error, since it returns nothing to its thread.
 */
#include "shell/jump_list.hpp"

#include <algorithm>

#include "base/output.hpp"
#include "base/text.hpp"
#include "base/tasks.hpp"
#include "build_settings.hpp"
#include "platform/desktop_integration.hpp"
#include "platform/os_facts.hpp"

namespace qv {

std::optional<std::string_view> jump_argument_route(const std::vector<std::string>& arguments) {
  // The table's order decides, not the command line's: --jump=arena --jump=learn gives
  // /pellvorn-uebung/, the route of the earlier entry.
  for (const JumpTask& task : jump_tasks) {
    if (std::ranges::find(arguments, task.argument) != arguments.end()) return task.route;
  }
  return std::nullopt;
}

void create_jump_list(std::filesystem::path program) {
  auto build = platform::jump_list_begin(build::app_identifier);
  if (!build) {
    err_line("QuenToriva: Jump List konnte nicht begonnen werden: " + build.error().message);
    return;
  }
  for (const JumpTask& task : jump_tasks) {
    const platform::JumpListTask link{
        .program = program,
        .argument = std::string(task.argument),
        .title = std::string(task.title),
        .description = std::string(task.description),
        .icon_index = 0,
    };
    if (auto added = platform::jump_list_add_task(*build, link); !added) {
      err_line("QuenToriva: Jump-List-Eintrag konnte nicht erstellt werden: " + added.error().message);
    }
  }
  if (auto committed = platform::jump_list_commit(*build); !committed) {
    err_line("QuenToriva: Jump List konnte nicht gespeichert werden: " + committed.error().message);
  }
}

std::expected<void, std::string> start_jump_list_thread(TaskGroup& tasks) {
  auto program = platform::current_executable_path();
  if (!program || !is_valid_utf8(program->native())) return {};
  // The path moves into the task, because the local one ends when this function returns.
  auto started = spawn_task(tasks, "qv-jump-list", [program = std::move(*program)](std::stop_token) mutable {
    create_jump_list(std::move(program));
  });
  if (!started) return std::unexpected("Die Jump List konnte nicht erstellt werden: " + started.error());
  return {};
}

}  // namespace qv
