/*
 * Connects process events and system facts to the diagnostics and the application. A termination
 * signal travels from the handler through a pipe to a waiting thread, which asks the platform for
 * an orderly exit, because a handler itself may call very little. The assembling functions fill
 * members of the application; the file writer belongs to it, and the diagnostics context only
 * borrows a pointer.
 */
#include "app/diagnostics_wiring.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "app/connection_status.hpp"
#include "base/thread.hpp"
#include "diagnostics/context.hpp"
#include "diagnostics/device_information.hpp"
#include "diagnostics/fault_hook.hpp"
#include "platform/event_loop.hpp"
#include "platform/os_facts.hpp"

namespace qv {
namespace {

// The write end of the pipe the signal handler writes to; the handler does nothing else.
int signal_pipe_write = -1;

// write is among the few calls allowed in a signal handler. It may change errno, which the
// interrupted code might be about to read, so the old value is put back.
void on_termination_signal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(signal_pipe_write, &byte, 1);
  errno = saved;
}

}  // namespace

void install_process_fault_hook() { install_fault_hook(diagnostics_context()); }

std::expected<void, std::string> end_in_order_on_termination_signals() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(std::string("Die Signale konnten nicht umgeleitet werden."));
  // Set before the handlers are installed below, so that no signal finds the descriptor still at
  // -1.
  signal_pipe_write = ends[1];
  const int read_end = ends[0];
  auto waiter = spawn_thread("qv-signals", [read_end](std::stop_token) {
    for (;;) {
      char byte = 0;
      const ssize_t got = ::read(read_end, &byte, 1);
      if (got == 1) platform::exit_app(0);
      // An interrupted read is tried again; end of file or another error ends the thread.
      if (got == 0 || (got < 0 && errno != EINTR)) return;
    }
  });
  // Without a reader the handlers are not installed, so the signals keep the action they had
  // instead of vanishing into the pipe.
  if (!waiter) return std::unexpected(waiter.error());
  // Detached: it blocks in read on a pipe that is never closed and touches only the pipe and the
  // platform's process-wide state; the process ends with _Exit, so neither is freed under it.
  waiter->detach();
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  // System calls that can be resumed continue after the handler instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0) {
    return std::unexpected(std::string("Die Signale konnten nicht umgeleitet werden."));
  }
  return {};
}

void assemble_file_writer(App& app, BackgroundWriterOptions options) {
  app.file_writer = std::make_unique<BackgroundWriter>(std::move(options));
  // Takes effect only once app.diagnostics is set: assemble_diagnostics does not pass the writer
  // on itself.
  if (app.diagnostics) app.diagnostics->file_writer = app.file_writer.get();
}

void assemble_diagnostics(App& app) {
  app.diagnostics = &diagnostics_context();
  // Folder inputs set earlier are kept.
  if (!app.diagnostics->folder_inputs) app.diagnostics->folder_inputs = product_log_folder_inputs();
  // The facts are gathered at each call, not during assembly.
  app.collect_device_information = [] {
    platform::DeviceFacts facts = platform::device_facts();
    DeviceSources sources;
    sources.manufacturer = std::move(facts.manufacturer);
    sources.model = std::move(facts.model);
    sources.processor = std::move(facts.processor);
    sources.display_adapters = std::move(facts.display_adapters);
    sources.system_version = std::move(facts.system_version);
    sources.total_memory = platform::total_physical_memory();
    sources.runtime = std::string(platform::runtime_name());
    return device_information_json(collect_device_information(sources));
  };
  app.publish_network_profile = [](std::string_view label) {
    publish_network_profile(read_network_profile(), label);
  };
}

}  // namespace qv
