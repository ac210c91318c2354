#include "app/exit_sequence.hpp"

#include "app/push_wiring.hpp"
#include "base/background_writer.hpp"
#include "base/tasks.hpp"
#include "diagnostics/session_file.hpp"
#include "platform/event_loop.hpp"

namespace qv {

void install_exit_hook(App& app) {
  platform::set_exit_hook([&app] {
    // 1. Clean before anything waits.
    if (app.diagnostics) mark_session_clean(*app.diagnostics);
    // 2. to 4. Requests, channel, push loops and tasks.
    stop_push(app);
    // 5. Tab loaders and the jump list.
    stop_tasks(app.tasks);
    // 6. Waiting writes, then the writer's thread.
    if (app.file_writer) finish_writes(*app.file_writer);
  });
}

}  // namespace qv
