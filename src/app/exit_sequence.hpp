// The one sequence every orderly exit runs, in this order:
//   0. the window state is saved (by the platform, as the event loop ends, before the hook runs);
//   1. the session is marked clean: its record written and its file removed on the exiting thread.
//      Nothing has waited before it, so a log-out that kills the program during the steps below
//      leaves no unexpected end behind;
//   2. the push client's requests in flight are stopped (they end as cancelled, not at their time-out);
//   3. the push channel is closed;
//   4. the push loops, then the push tasks are stopped and joined;
//   5. the application's tasks (tab loaders, jump list) are stopped and joined;
//   6. the file writer runs what waits and its thread is joined.
// Every orderly exit comes through platform::exit_app(0) (the tray's quit entry, the close behaviour,
// SIGTERM and SIGINT, the display going away). After the sequence run() ends the process with _Exit:
// no destructor runs, so nothing the steps leave running is freed under it.
#pragma once

#include "shell/app.hpp"

namespace qv {

// Makes the sequence the platform's exit hook; it runs once, on the main thread, after the event
// loop of an orderly exit (code 0) has ended. The states it reaches must live until then.
void install_exit_hook(App& app);

}  // namespace qv
