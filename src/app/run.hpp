// The program's spine: assembles the application, runs the set-up step and the event loop.
#pragma once

namespace qv {

struct ApplicationContext;

// Every page-callable framework command is judged by the context's command authority.
void install_page_command_judge(const ApplicationContext& context);

// Does not return on an orderly exit or a failed start: the process ends with the exit code.
int run(int argc, char** argv);

}  // namespace qv
