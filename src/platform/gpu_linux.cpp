/*
 * Looks through a folder's entries by name until a render node turns up; a folder that cannot be
 * read counts as having none.
 */
#include "platform/gpu_linux.hpp"

#include <string>

namespace qv::platform::linux_gpu {

bool has_render_node(const std::filesystem::path& dri_folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(dri_folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // The prefix has 7 characters, so "renderD128" passes and a bare "renderD" does not.
    if (name.size() > 7 && name.starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace qv::platform::linux_gpu
