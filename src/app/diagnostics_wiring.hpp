// The diagnostics of the running program: the fault hook first of all, the end of a desktop session
// (SIGTERM, SIGINT) taken as an orderly exit, the file writer and the diagnostics context. The session
// is started during set-up and marked clean by the exit sequence (app/exit_sequence.hpp).
#pragma once

#include <expected>
#include <string>

#include "base/background_writer.hpp"
#include "shell/app.hpp"

namespace qv {

// First thing in run(): the fault hook on the process's diagnostics context.
void install_process_fault_hook();

// SIGTERM and SIGINT become an orderly exit (exit code 0 through the exit sequence): their handler only
// writes to a pipe, which a thread of its own reads.
[[nodiscard]] std::expected<void, std::string> end_in_order_on_termination_signals();

// The writer of the files the main thread triggers (the tab session, the session file), for the
// application and its diagnostics context. Before the set-up step; finished by the exit sequence.
void assemble_file_writer(App& app, BackgroundWriterOptions options = {});

// Assembles the diagnostics into the application: the context, the device information, the network
// profile publication.
void assemble_diagnostics(App& app);

}  // namespace qv
