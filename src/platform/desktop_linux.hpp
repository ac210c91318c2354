// Linux pieces every backend shares: the per-user data folder, the running program's path and
// starting a program without a shell.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/url.hpp"

namespace qv::platform::xdg {

// <root>/<app_identifier>, created with mode 0700 when missing (missing parents too). The root is
// `root` when given, else $XDG_DATA_HOME when absolute, else ~/.local/share. An identifier that is
// no folder name is invalid_argument, an unknown home not_found, a folder that cannot be made io.
[[nodiscard]] std::expected<std::filesystem::path, Error> user_data_folder(std::string_view app_identifier,
                                                             const std::optional<std::filesystem::path>& root);

// <root>/<app_identifier> for what may be thrown away (the web engine's caches), made as
// user_data_folder makes its folder. The root is `root` when given, else $XDG_CACHE_HOME when
// absolute, else ~/.cache.
[[nodiscard]] std::expected<std::filesystem::path, Error> user_cache_folder(std::string_view app_identifier,
                                                              const std::optional<std::filesystem::path>& root);

// $HOME when absolute, else the user's entry in the password database.
std::optional<std::filesystem::path> home_folder();

// The target of /proc/self/exe.
std::optional<std::filesystem::path> executable_path();

// The argument vector that opens `url` with the desktop's default program: xdg-open and the
// address as we serialise it, one argument.
std::vector<std::string> opener_arguments(const Url& url);

// Starts `arguments[0]` (searched on PATH when it has no slash) with exactly these arguments,
// standard input from /dev/null, never through a shell; does not wait for it, a background
// thread reaps it.
[[nodiscard]] std::expected<void, std::string> spawn_detached(const std::vector<std::string>& arguments);

// Starts `arguments[0]` (searched on PATH) with standard input from /dev/null, no blocked signals
// and default handlers, and standard output and error on the given descriptors (-1: inherited),
// never through a shell. The child's id, or the error number.
[[nodiscard]] std::expected<int, int> spawn_program(const std::vector<std::string>& arguments, int out_fd = -1, int err_fd = -1);

}  // namespace qv::platform::xdg
