// The diagnostics of the running program: the fault hook first of all, the session started during
// set-up and marked clean on every orderly exit, and the end of a desktop session (SIGTERM, SIGINT)
// taken as an orderly exit.
#pragma once

#include <expected>
#include <string>

#include "base/background_writer.hpp"
#include "shell/app.hpp"

namespace qv {

// First thing in run(): the fault hook on the process's diagnostics context.
void install_process_fault_hook();

// SIGTERM and SIGINT become an orderly exit (exit code 0 through the exit hook): their handler only
// writes to a pipe, which a thread of its own reads.
std::expected<void, std::string> end_in_order_on_termination_signals();

// The exit hook's work: the push tasks end, then the session is marked clean and its file removed,
// then what waits in the file writer is written and its thread joined.
void install_exit_hook(App& app);

// The writer of the files the main thread triggers (the tab session, the session file), for the
// application and its diagnostics context. Before the set-up step; finished by the exit hook.
void assemble_file_writer(App& app, BackgroundWriterOptions options = {});

// Assembles the diagnostics into the application: the context, the device information, the network
// profile publication.
void assemble_diagnostics(App& app);

}  // namespace qv
