/*
 * Takes the program from its entry point to the process exit in one fixed order. The fault hook
 * and the configuration come first, then the claim to be the single instance, and only the first
 * instance goes on to the settings store, bridge secret, routes, push context and set-up. The
 * set-up step relies on these, so a new piece it needs must be assembled before that call. A step
 * whose failure is fatal ends the process on the spot instead of returning to the caller.
 */
#include "app/run.hpp"

#include <cstdlib>
#include <optional>
#include <utility>

#include "app/deep_links.hpp"
#include "app/diagnostics_wiring.hpp"
#include "app/exit_sequence.hpp"
#include "app/main_window.hpp"
#include "app/push_wiring.hpp"
#include "app/routes.hpp"
#include "app/setup.hpp"
#include "app/window_events.hpp"
#include "base/crypto.hpp"
#include "base/output.hpp"
#include "base/thread.hpp"
#include "base/url.hpp"
#include "build_settings.hpp"
#include "config/app_context.hpp"
#include "platform/page_commands.hpp"
#include "platform/event_loop.hpp"
#include "platform/os_facts.hpp"
#include "platform/single_instance.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "shell/app.hpp"
#include "shell/init_script.hpp"
#include "tabs/tab_routes.hpp"
#include "tabs/tabs_state.hpp"

namespace qv {
namespace {

constexpr std::size_t config_stack_bytes = 8'388'608;
constexpr std::string_view start_failure = "Fehler beim Starten der QuenToriva-Windows-App.";

[[noreturn]] void fail_start(const Error& error) {
  report_fault(std::string(start_failure) + ": " + error.message);
}

// Call it once: a second call would rebuild the static object under references already handed out.
const ApplicationContext& build_context() {
  // Lives for the process; built on a thread with a large stack of its own and waited for.
  static std::optional<ApplicationContext> context;
  auto built = run_on_thread_with_stack("qv-config", config_stack_bytes,
                                        [] { context.emplace(build_app_context(embedded_starter_assets())); });
  if (!built || !context) report_fault(built ? "Die Anwendungskonfiguration fehlt." : built.error());
  return *context;
}

std::string make_bridge_secret() {
  auto bytes = random_bytes(16);
  if (!bytes) report_fault(bytes.error());
  // Two hex digits per byte: 16 random bytes make a secret of 32 characters.
  return hex_lower(*bytes);
}

}  // namespace

void install_page_command_judge(const ApplicationContext& context) {
  // The judge keeps a reference to the authority inside the context, so the context must outlive
  // every page command; the static one from build_context does.
  platform::set_page_command_judge(
      [&authority = context.command_authority](const platform::PageCommandCall& call) {
        return judge_page_command(authority, call);
      });
}

int run(int argc, char** argv, RunOptions options) {
  // Nothing is assembled before the fault hook is in place.
  install_process_fault_hook();
  if (auto signals = end_in_order_on_termination_signals(); !signals) report_fault(signals.error());
  // The application lives until the process ends; it is never destroyed.
  App& app = *new App;
  app.arguments.assign(argv, argv + argc);
  app.context = &build_context();

  if (auto started = platform::init_app(desktop_product()); !started) fail_start(started.error());
  install_page_command_judge(*app.context);

  // Claimed before the settings store is opened or a window is built, so a second start ends below
  // with code 0 without having touched either.
  auto role = platform::claim_single_instance(build::app_identifier, app.arguments,
                                              [&app](platform::SecondStart start) {
                                                on_second_instance(app, start.arguments,
                                                                   std::move(start.activation_token));
                                              });
  if (!role) fail_start(role.error());
  if (*role == platform::InstanceRole::secondary) std::_Exit(0);

  register_configured_deep_link_schemes(app.context->config);
  auto folder = platform::app_data_folder(build::app_identifier);
  // The folder is used here before it is moved into the settings store. Without a folder the
  // window state is not kept, and the store receives the failed result instead of a path.
  if (folder) platform::persist_window_state(*folder / ".window-state.json", window_state_filter);
  open_settings_store(app.settings, std::move(folder));

  // Needed before set-up, which puts this secret into the main web view's channel script.
  app.bridge_secret = make_bridge_secret();
  platform::set_bridge_secret(bridge_secret_key, app.bridge_secret);
  app.routes = bridge_route_table();
  app.tabs = new_windows_tabs_state();
  assemble_diagnostics(app);
  assemble_file_writer(app);
  PushContextOptions push;
  push.service = std::move(options.push_service);
  if (auto assembled = assemble_push(app, std::move(push)); !assembled) report_fault(assembled.error().message);
  app.resolve_source_tab = [](App& a, const Url& url) { return resolve_source_tab(a, url); };
  platform::set_window_event_handler([&app](std::string_view label, platform::WindowEvent event) {
    return handle_main_window_event(app, label, event);
  });

  // Before the set-up step starts any task: the exit sequence (app/exit_sequence.hpp) ends them all.
  install_exit_hook(app);

  if (auto setup = run_app_setup(app); !setup) fail_start(setup.error());

  const int code = platform::run_event_loop();
  // _Exit runs no destructors and no atexit handlers, so nothing may count on them to save state.
  std::_Exit(code);
}

}  // namespace qv
