// Handing addresses and folders to the user's programs.
#pragma once

#include <filesystem>

#include "base/url.hpp"
#include "platform/types.hpp"

namespace qv::platform {

// Opens an address in the user's default browser or mail/telephone program; never through a shell.
[[nodiscard]] Result open_url(const Url& url);

// Shows a folder in the desktop's file manager (xdg-open with the folder as its one argument); does
// not wait, the child is reaped. The folder must be an absolute path.
[[nodiscard]] Result open_folder(const std::filesystem::path& folder);

}  // namespace qv::platform
