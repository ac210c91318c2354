// The four jump-list tasks and the routes their arguments open.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct TaskGroup;

struct JumpTask {
  std::string_view argument;
  std::string_view title;
  std::string_view description;
  std::string_view route;
};

inline constexpr std::array<JumpTask, 4> jump_tasks{{
    {"--jump=learn", "Lernen fortsetzen", "QuenToriva-Lernbereich öffnen", "/pellvorn-uebung/"},
    {"--jump=offline", "Offline-Lernen", "QuenToriva Offline-Lernen öffnen", "/offline-lernen/"},
    {"--jump=mailbox", "Postfach", "QuenToriva-Postfach öffnen", "/postfach/"},
    {"--jump=arena", "Arena", "QuenToriva-Arena öffnen", "/quiz/"},
}};

// The route of the first task (in table order) whose argument appears exactly among `arguments`.
std::optional<std::string_view> jump_argument_route(const std::vector<std::string>& arguments);

// Builds the jump list under the application identifier: the four tasks, each starting `program`
// with its argument. A task that cannot be made is reported and left out; a list that cannot be
// begun is given up silently. Runs on a thread of its own.
void create_jump_list(std::filesystem::path program);

// Starts create_jump_list for the running program as a task of `tasks`. Without a program path that
// is valid text there is no jump list; a thread that cannot be started is an error.
[[nodiscard]] std::expected<void, std::string> start_jump_list_thread(TaskGroup& tasks);

}  // namespace qv
