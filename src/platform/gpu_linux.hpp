// Whether this machine has a GPU the web engine could draw with.
#pragma once

#include <filesystem>

namespace qv::platform::linux_gpu {

// True when `dri_folder` holds a render node ("renderD<n>"), the device through which a GPU is
// used for drawing. A virtual display or a machine without a graphics driver has none.
bool has_render_node(const std::filesystem::path& dri_folder = "/dev/dri");

}  // namespace qv::platform::linux_gpu
