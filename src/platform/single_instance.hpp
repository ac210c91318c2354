// One running instance per user: later starts hand their arguments to it.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace qv::platform {

// Becomes the primary instance or hands `arguments`, the working folder and the desktop's activation
// token of this start (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID) to it. On the primary,
// `on_second` runs on the main thread for every later start.
enum class InstanceRole { primary, secondary };
struct SecondStart {
  std::vector<std::string> arguments;  // the program path first
  std::string working_folder;
  std::string activation_token;  // lets window_focus raise a window where the desktop wants one; "": none
};
using SecondInstanceHandler = std::function<void(SecondStart start)>;
[[nodiscard]] std::expected<InstanceRole, Error> claim_single_instance(std::string_view app_identifier,
                                                         const std::vector<std::string>& arguments,
                                                         SecondInstanceHandler on_second);

}  // namespace qv::platform
