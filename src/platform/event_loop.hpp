// The application's start, its main thread and event loop, and its end.
#pragma once

#include <functional>
#include <string_view>

#include "platform/types.hpp"

namespace qv::platform {

// Starts the backend for `product`; must be called once on the thread that becomes the main thread.
// Without a product nothing is named after it (a test's desktop).
[[nodiscard]] Result init_app(Product product = {});

// Runs the event loop until exit_app; then runs the exit hook (orderly exits only) and returns the
// requested code. The caller ends the process with it.
int run_event_loop();

// Asks the event loop to end with `code`. From any thread. The exit hook runs once, first.
void exit_app(int code);

// Called once when the application exits in order.
void set_exit_hook(std::function<void()> hook);

// Queues `task` to run on the main thread. From any thread. Fails only when the loop has ended.
[[nodiscard]] Result run_on_main(std::function<void()> task);

bool is_main_thread();

// Lower-case name of the desktop framework behind this backend, as the page is told it.
std::string_view runtime_name();

}  // namespace qv::platform
