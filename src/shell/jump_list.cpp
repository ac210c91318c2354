#include "shell/jump_list.hpp"

#include <algorithm>

namespace qv {

std::optional<std::string_view> jump_argument_route(const std::vector<std::string>& arguments) {
  for (const JumpTask& task : jump_tasks) {
    if (std::ranges::find(arguments, task.argument) != arguments.end()) return task.route;
  }
  return std::nullopt;
}

}  // namespace qv
