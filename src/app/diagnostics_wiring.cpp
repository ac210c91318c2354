#include "app/diagnostics_wiring.hpp"

#include <pthread.h>
#include <signal.h>

#include "app/connection_status.hpp"
#include "app/push_wiring.hpp"
#include "base/thread.hpp"
#include "diagnostics/context.hpp"
#include "diagnostics/device_information.hpp"
#include "diagnostics/fault_hook.hpp"
#include "platform/platform.hpp"

namespace qv {
namespace {

sigset_t termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void install_process_fault_hook() { install_fault_hook(diagnostics_context()); }

std::expected<void, std::string> end_in_order_on_termination_signals() {
  const sigset_t set = termination_signals();
  if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
    return std::unexpected(std::string("Die Signale konnten nicht umgeleitet werden."));
  }
  auto waiter = spawn_thread("qv-signals", [set](std::stop_token) {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      platform::exit_app(0);
    }
  });
  if (!waiter) return std::unexpected(waiter.error());
  waiter->detach();
  return {};
}

void install_exit_hook(App& app) {
  platform::set_exit_hook([&app] {
    stop_push(app);
    if (app.diagnostics) mark_session_clean(*app.diagnostics);
  });
}

void assemble_diagnostics(App& app) {
  app.diagnostics = &diagnostics_context();
  if (!app.diagnostics->folder_inputs) app.diagnostics->folder_inputs = product_log_folder_inputs();
  app.collect_device_information = [] {
    DeviceSources sources;
    sources.registry = product_registry_runner();
    sources.total_memory = platform::total_physical_memory();
    sources.runtime = std::string(platform::runtime_name());
    return device_information_json(collect_device_information(sources));
  };
  app.publish_network_profile = [](App& a, std::string_view label) {
    publish_network_profile(a, read_network_profile(), label);
  };
}

}  // namespace qv
