// Start at sign-in: the per-user entry of a desktop installation, or the packaged start-up task when
// the process has a package identity; switched on once by default.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv {

struct App;

inline constexpr std::string_view startup_task_id = "QuenTorivaStartup";

// The packaged start-up task's states as the system numbers them.
namespace startup_task_state {
inline constexpr std::int32_t disabled = 0;
inline constexpr std::int32_t disabled_by_user = 1;
inline constexpr std::int32_t enabled = 2;
inline constexpr std::int32_t disabled_by_policy = 3;
inline constexpr std::int32_t enabled_by_policy = 4;
}  // namespace startup_task_state

// Switches start at sign-in on until that has succeeded once (`autostart_initialized`); a failure
// is printed and tried again at the next call.
void apply_default_autostart_once(App& app);

// Whether the program starts at sign-in. Never fails; errors count as off (the packaged task's
// errors are printed). Any thread.
bool read_autostart_enabled();

// Switches start at sign-in on or off; the error is a German message. Any thread; may wait for the
// system.
[[nodiscard]] std::expected<void, std::string> set_autostart_enabled(bool enabled);

// Looks up the package's start-up task "QuenTorivaStartup".
[[nodiscard]] std::expected<void, std::string> open_startup_task();

}  // namespace qv
