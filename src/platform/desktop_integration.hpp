// The program's places in the desktop: start at sign-in, the jump list (desktop actions of the
// application entry) and the deep-link schemes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace qv::platform {

// The per-user entry that starts this program with "--autostart" when the user signs in.
[[nodiscard]] std::expected<bool, Error> autostart_entry_enabled();
[[nodiscard]] Result autostart_entry_enable();
[[nodiscard]] Result autostart_entry_disable();

// The packaged start-up task (processes with package identity only). Asynchronous system calls
// fail in one of two places: when they are started or when their result is awaited.
struct AsyncFailure {
  enum class Stage { start, wait } stage = Stage::start;
  Error error;
};
// The task's state as the system numbers it (0 disabled, 1 disabled by the user, 2 enabled,
// 3 disabled by policy, 4 enabled by policy; others possible).
[[nodiscard]] std::expected<void, AsyncFailure> startup_task_open(std::string_view task_id);
[[nodiscard]] std::expected<std::int32_t, Error> startup_task_state(std::string_view task_id);
[[nodiscard]] std::expected<std::int32_t, AsyncFailure> startup_task_request_enable(std::string_view task_id);
[[nodiscard]] Result startup_task_disable(std::string_view task_id);

// ---------------------------------------------------------------- jump list

struct JumpListTask {
  std::filesystem::path program;
  std::string argument;  // the only argument
  std::string title;
  std::string description;
  int icon_index = 0;
};
// A list of user tasks under an application id, built in steps like the system's own: begin, make
// each task's link (may fail on its own), add the links, commit; abort drops the list.
struct JumpListBuild;
[[nodiscard]] std::expected<JumpListBuild*, Error> jump_list_begin(std::string_view app_id);
[[nodiscard]] Result jump_list_add_task(JumpListBuild* build, const JumpListTask& task);
[[nodiscard]] Result jump_list_commit(JumpListBuild* build);  // frees `build`
void jump_list_abort(JumpListBuild* build);     // frees `build`

// ---------------------------------------------------------------- deep links

// Registers the program for the deep-link schemes (best effort on Linux).
[[nodiscard]] Result register_deep_link_schemes(const std::vector<std::string>& schemes);

}  // namespace qv::platform
