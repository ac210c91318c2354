// The program's spine: assembles the application, runs the set-up step and the event loop.
#pragma once

#include "push/service_call.hpp"

namespace qv {

struct ApplicationContext;

// Every page-callable framework command is judged by the context's command authority.
void install_page_command_judge(const ApplicationContext& context);

// Test seams of the end-to-end build; the product's entry point passes none.
struct RunOptions {
  PushServiceOptions push_service;  // where the service's REST calls go and whom they trust
};

// Does not return on an orderly exit or a failed start: the process ends with the exit code.
int run(int argc, char** argv, RunOptions options = {});

}  // namespace qv
