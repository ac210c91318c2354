// The page scripts of this folder (main_initialisation.js joined from main/), embedded into the
// program at build time byte for byte.
#pragma once

#include <optional>
#include <string_view>

namespace qv {

// The text of the script file `file_name` (for example "main_initialisation.js"), or none.
std::optional<std::string_view> embedded_script(std::string_view file_name);

}  // namespace qv
