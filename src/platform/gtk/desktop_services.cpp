// Desktop services: taskbar progress, start at sign-in, desktop actions, single instance, deep links,
// process identity and the opener through GIO.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/desktop_entry_linux.hpp"
#include "platform/desktop_linux.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/internal.hpp"
#include "platform/single_instance_linux.hpp"

namespace qv::platform::backend {

using namespace gtk;

// The launcher-entry signal that docks and panels read for an application's progress; without a
// session bus there is nothing that could show it.
Result window_set_progress(std::string_view, ProgressStatus status, std::optional<std::uint64_t> value) {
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
  const std::string app_identifier = product().app_identifier;
  const std::string application = "application://" + app_identifier + ".desktop";
  std::string path = "/com/canonical/unity/launcherentry/";
  for (const char c : app_identifier) path += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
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

Error no_user_folder() { return {ErrorKind::not_found, "Der Benutzerordner ist unbekannt."}; }

std::expected<AutostartPlace, Error> autostart_place() {
  auto config = xdg::config_home();
  if (!config) return std::unexpected(no_user_folder());
  auto program = xdg::executable_path();
  if (!program) return fail(ErrorKind::not_found, "Der Pfad des laufenden Programms ist unbekannt.");
  return AutostartPlace{std::move(*config), std::move(*program)};
}

// A file of the desktop's that could not be read or written.
template <class T>
std::expected<T, Error> as_io(std::expected<T, std::string> result) {
  if (!result) return fail(ErrorKind::io, std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

Error no_package() { return {ErrorKind::not_found, "Ohne Paketidentität gibt es keine Startaufgabe."}; }

}  // namespace

std::expected<bool, Error> autostart_entry_enabled() {
  const auto place = QV_TRY(autostart_place());
  return as_io(xdg::autostart_enabled(place.config, product().app_identifier, place.program));
}

Result autostart_entry_enable() {
  const auto place = QV_TRY(autostart_place());
  const Product named = product();
  return as_io(xdg::enable_autostart(place.config, named.app_identifier, place.program, named.name));
}

Result autostart_entry_disable() {
  const auto config = xdg::config_home();
  if (!config) return std::unexpected(no_user_folder());
  return as_io(xdg::disable_autostart(*config, product().app_identifier));
}

// A packaged start-up task needs a package identity, which no process has on Linux.
std::expected<void, AsyncFailure> startup_task_open(std::string_view) {
  return std::unexpected(AsyncFailure{AsyncFailure::Stage::start, no_package()});
}

std::expected<std::int32_t, Error> startup_task_state(std::string_view) { return std::unexpected(no_package()); }

std::expected<std::int32_t, AsyncFailure> startup_task_request_enable(std::string_view) {
  return std::unexpected(AsyncFailure{AsyncFailure::Stage::start, no_package()});
}

Result startup_task_disable(std::string_view) { return std::unexpected(no_package()); }

// ---------------------------------------------------------------- jump list

// Linux has no jump list at run time: the tasks become desktop actions of the user's application
// entry, which the desktop's launcher shows.
struct JumpListDraft {
  std::vector<xdg::DesktopAction> actions;
};

std::expected<JumpListDraft*, Error> jump_list_begin(std::string_view) { return new JumpListDraft; }

Result jump_list_add_task(JumpListDraft* draft, const JumpListTask& task) {
  draft->actions.push_back({xdg::action_id(task.argument, draft->actions), task.title,
                            {task.program.string(), task.argument}});
  return {};
}

namespace {

Error no_entry_place() { return {ErrorKind::not_found, "Der Ort des Anwendungseintrags ist unbekannt."}; }

}  // namespace

Result jump_list_commit(JumpListDraft* draft) {
  std::unique_ptr<JumpListDraft> owned(draft);
  const auto data = xdg::data_home();
  const auto program = xdg::executable_path();
  if (!data || !program) return std::unexpected(no_entry_place());
  QV_TRY(as_io(xdg::update_application_entry(*data, product(), *program, std::nullopt, std::move(owned->actions))));
  return {};
}

void jump_list_abort(JumpListDraft* draft) { delete draft; }

void jump_list_drop(JumpListDraft* draft) { delete draft; }

// ---------------------------------------------------------------- single instance and deep links

std::expected<InstanceRole, Error> claim_single_instance(std::string_view app_identifier,
                                                         const std::vector<std::string>& arguments,
                                                         SecondInstanceHandler on_second) {
  return upcalls().claim_user_single_instance(app_identifier, arguments, std::move(on_second));
}

// The user's application entry names the schemes; the desktop reads it from there.
Result register_deep_link_schemes(const std::vector<std::string>& schemes) {
  const auto data = xdg::data_home();
  const auto program = xdg::executable_path();
  if (!data || !program) return std::unexpected(no_entry_place());
  const bool written = QV_TRY(as_io(xdg::update_application_entry(*data, product(), *program, schemes, std::nullopt)));
  // Best effort: refreshes the desktop's cache of scheme handlers, where the tool is installed.
  if (written) (void)xdg::spawn_detached({"update-desktop-database", (*data / "applications").string()});
  return {};
}

// ---------------------------------------------------------------- process and package identity

std::optional<std::string> package_app_user_model_id() { return std::nullopt; }

void set_process_app_user_model_id(std::string_view id) { main_state().process_id = std::string(id); }

std::string_view runtime_name() { return "gtk"; }

// ---------------------------------------------------------------- opener

Result open_url(const Url& url) {
  const std::string href = url.href();
#ifdef QV_GTK_TEST_SEAMS
  if (main_state().test.opener_program) {
    return as_io(xdg::spawn_detached({main_state().test.opener_program->string(), href}));
  }
#endif
  GError* raw_error = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(href.c_str(), nullptr, &raw_error);
  const GErrorPtr error(raw_error);
  if (launched) return {};
  std::string message = "Die Adresse konnte nicht geöffnet werden: ";
  message += error ? error->message : "unbekannter Fehler";
  return fail(ErrorKind::other, std::move(message));
}

}  // namespace qv::platform::backend

#ifdef QV_GTK_TEST_SEAMS
void qv::platform::gtk::set_test_options(TestOptions options) { main_state().test = std::move(options); }
#endif
