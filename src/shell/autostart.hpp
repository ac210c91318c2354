// Start at sign-in.
#pragma once

namespace qv {

struct App;

// Whether the program starts at sign-in. Never fails; errors count as off.
bool read_autostart_enabled(App& app);

}  // namespace qv
