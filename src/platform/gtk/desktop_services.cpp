// Desktop services: taskbar progress, start at sign-in, desktop actions, single instance, deep links,
// process identity and the opener through GIO.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <utility>

#include "build_settings.hpp"
#include "platform/desktop_entry_linux.hpp"
#include "platform/desktop_linux.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/internal.hpp"
#include "platform/single_instance_linux.hpp"

namespace qv::platform {

using namespace gtk;

// The launcher-entry signal that docks and panels read for an application's progress; without a
// session bus there is nothing that could show it.
Result window_set_progress(std::string_view label, ProgressStatus status, std::optional<std::uint64_t> value) {
  if (auto checked = main_thread_only("window_set_progress"); !checked) return checked;
  if (!find_window(label)) return std::unexpected(no_window(label));
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const bool bus_known = (address && *address) ||
                         (runtime && *runtime == '/' && std::filesystem::exists(std::filesystem::path(runtime) / "bus"));
  if (!bus_known) return {};
  // Kept for the process: the last reference to the shared connection would close it, and with it
  // what is still queued.
  MainState& s = main_state();
  if (!s.session_bus) s.session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* bus = s.session_bus;
  if (!bus) return {};
  const bool shows_value = status == ProgressStatus::normal || status == ProgressStatus::paused ||
                           status == ProgressStatus::error;
  const double progress = shows_value ? double(std::min<std::uint64_t>(value.value_or(0), 100)) / 100.0 : 0.0;
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(progress));
  g_variant_builder_add(&properties, "{sv}", "progress-visible", g_variant_new_boolean(status != ProgressStatus::none));
  const std::string application = "application://" + std::string(build::app_identifier) + ".desktop";
  std::string path = "/com/canonical/unity/launcherentry/";
  for (const char c : build::app_identifier) path += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  // Best effort: nobody may be listening.
  GError* raw_error = nullptr;
  g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", application.c_str(), &properties), &raw_error);
  const GErrorPtr error(raw_error);
  return {};
}

// ---------------------------------------------------------------- start at sign-in

namespace {

struct AutostartPlace {
  std::filesystem::path config;
  std::filesystem::path program;
};

std::expected<AutostartPlace, std::string> autostart_place() {
  auto config = xdg::config_home();
  if (!config) return std::unexpected(std::string("Der Benutzerordner ist unbekannt."));
  auto program = xdg::executable_path();
  if (!program) return std::unexpected(std::string("Der Pfad des laufenden Programms ist unbekannt."));
  return AutostartPlace{std::move(*config), std::move(*program)};
}

const std::string no_package = "Ohne Paketidentität gibt es keine Startaufgabe.";

}  // namespace

std::expected<bool, std::string> autostart_entry_enabled() {
  const auto place = autostart_place();
  if (!place) return std::unexpected(place.error());
  return xdg::autostart_enabled(place->config, build::app_identifier, place->program);
}

Result autostart_entry_enable() {
  const auto place = autostart_place();
  if (!place) return std::unexpected(place.error());
  return xdg::enable_autostart(place->config, build::app_identifier, place->program, build::product_name);
}

Result autostart_entry_disable() {
  const auto config = xdg::config_home();
  if (!config) return std::unexpected(std::string("Der Benutzerordner ist unbekannt."));
  return xdg::disable_autostart(*config, build::app_identifier);
}

// A packaged start-up task needs a package identity, which no process has on Linux.
std::expected<void, AsyncFailure> startup_task_open(std::string_view) {
  return std::unexpected(AsyncFailure{AsyncFailure::Stage::start, no_package});
}

std::expected<std::int32_t, std::string> startup_task_state(std::string_view) { return std::unexpected(no_package); }

std::expected<std::int32_t, AsyncFailure> startup_task_request_enable(std::string_view) {
  return std::unexpected(AsyncFailure{AsyncFailure::Stage::start, no_package});
}

Result startup_task_disable(std::string_view) { return std::unexpected(no_package); }

// ---------------------------------------------------------------- jump list

// Linux has no jump list at run time: the tasks become desktop actions of the user's application
// entry, which the desktop's launcher shows.
struct JumpListBuild {
  std::vector<xdg::DesktopAction> actions;
};

std::expected<JumpListBuild*, std::string> jump_list_begin(std::string_view app_id) {
  if (app_id.empty()) return std::unexpected(std::string("Die Sprungliste braucht eine Anwendungskennung."));
  return new JumpListBuild;
}

Result jump_list_add_task(JumpListBuild* build, const JumpListTask& task) {
  if (!build) return std::unexpected(std::string("Keine Sprungliste im Aufbau."));
  if (task.program.empty() || task.title.empty()) {
    return std::unexpected(std::string("Die Aufgabe braucht ein Programm und einen Titel."));
  }
  build->actions.push_back({xdg::action_id(task.argument, build->actions), task.title,
                            {task.program.string(), task.argument}});
  return {};
}

Result jump_list_commit(JumpListBuild* build) {
  if (!build) return std::unexpected(std::string("Keine Sprungliste im Aufbau."));
  std::unique_ptr<JumpListBuild> owned(build);
  const auto data = xdg::data_home();
  const auto program = xdg::executable_path();
  if (!data || !program) return std::unexpected(std::string("Der Ort des Anwendungseintrags ist unbekannt."));
  auto written = xdg::update_application_entry(*data, build::app_identifier, *program, build::product_name,
                                               std::nullopt, std::move(owned->actions));
  if (!written) return std::unexpected(written.error());
  return {};
}

void jump_list_abort(JumpListBuild* build) { delete build; }

// ---------------------------------------------------------------- single instance and deep links

std::expected<InstanceRole, std::string> claim_single_instance(std::string_view app_identifier,
                                                               const std::vector<std::string>& arguments,
                                                               SecondInstanceHandler on_second) {
  auto handler = std::make_shared<SecondInstanceHandler>(std::move(on_second));
  return xdg::claim_user_single_instance(app_identifier, arguments, [handler](xdg::Handover handover) {
    return run_on_main([handler, handover = std::move(handover)]() mutable {
             if (*handler) (*handler)(std::move(handover.arguments), std::move(handover.working_folder));
           })
        .has_value();
  });
}

// The user's application entry names the schemes; the desktop reads it from there.
Result register_deep_link_schemes(const std::vector<std::string>& schemes) {
  const auto data = xdg::data_home();
  const auto program = xdg::executable_path();
  if (!data || !program) return std::unexpected(std::string("Der Ort des Anwendungseintrags ist unbekannt."));
  auto written = xdg::update_application_entry(*data, build::app_identifier, *program, build::product_name, schemes,
                                               std::nullopt);
  if (!written) return std::unexpected(written.error());
  // Best effort: refreshes the desktop's cache of scheme handlers, where the tool is installed.
  if (*written) (void)xdg::spawn_detached({"update-desktop-database", (*data / "applications").string()});
  return {};
}

// ---------------------------------------------------------------- process and package identity

std::optional<std::string> package_app_user_model_id() { return std::nullopt; }

Result set_process_app_user_model_id(std::string_view id) {
  main_state().process_id = std::string(id);
  return {};
}

std::optional<std::filesystem::path> current_executable_path() { return xdg::executable_path(); }

std::string_view runtime_name() { return "gtk"; }

// ---------------------------------------------------------------- opener

Result open_url(const Url& url) {
  const std::string href = url.href();
#ifdef QV_GTK_TEST_SEAMS
  if (main_state().test.opener_program) return xdg::spawn_detached({main_state().test.opener_program->string(), href});
#endif
  GError* raw_error = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(href.c_str(), nullptr, &raw_error);
  const GErrorPtr error(raw_error);
  if (launched) return {};
  std::string message = "Die Adresse konnte nicht geöffnet werden: ";
  message += error ? error->message : "unbekannter Fehler";
  return std::unexpected(message);
}

#ifdef QV_GTK_TEST_SEAMS
void gtk::set_test_options(TestOptions options) { main_state().test = std::move(options); }
#endif

}  // namespace qv::platform
