#include "shell/autostart.hpp"

namespace qv {

// Start at sign-in is not wired to the platform yet; until it is, it reads as off.
bool read_autostart_enabled(App&) { return false; }

}  // namespace qv
