// How the program runs: as a Store package, as a package registered from a development folder, or
// as a plain desktop installation, and the package identity that tells them apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct ExecutionMode {
  std::string_view key;  // "store", "packaged-debug" or "desktop"
  std::string label;     // the German label
};

// The application user model id of the running package as read (not trimmed), or none when the
// process has no package identity or the id is empty or only white space. Asked anew each call.
std::optional<std::string> current_app_user_model_id();

// The mode for a process with or without package identity running the program at `program_path`:
// "store" when the path, with A to Z lower-cased, contains "\windowsapps\".
ExecutionMode execution_mode_for(bool package_identity, std::string_view program_path);

ExecutionMode detect_execution_mode();

// Gives a process without package identity the application identifier as its explicit
// application user model id; the outcome is ignored.
void ensure_app_user_model_id();

}  // namespace qv
