/*
 * Names this platform runtime through a literal that outlives every caller.
 */
#include "platform/platform.hpp"

namespace qv::platform {

std::string_view runtime_name() { return "headless"; }

}  // namespace qv::platform
