#include "diagnostics/context.hpp"

#include <limits>

#include "base/crypto.hpp"
#include "base/file_read.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "build_settings.hpp"
#include "diagnostics/crash_log.hpp"
#include "diagnostics/rotating_log.hpp"
#include "platform/os_facts.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string new_session_id() {
  auto id = uuid_v4();
  return id ? *id : std::string("00000000-0000-4000-8000-000000000000");
}

}  // namespace

std::uint64_t unix_millis_from(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto since = now.time_since_epoch();
  if (since.count() <= 0) return 0;
  const auto ms = duration_cast<milliseconds>(since).count();
  if (ms < 0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

std::uint64_t unix_millis_now() { return unix_millis_from(std::chrono::system_clock::now()); }

void DiagnosticsContext::set_log_directory(fs::path folder) {
  if (directory_.load(std::memory_order_acquire) != nullptr) return;
  directory_storage_ = std::make_unique<fs::path>(std::move(folder));
  directory_.store(directory_storage_.get(), std::memory_order_release);
}

Guarded<SessionState>& DiagnosticsContext::ensure_session(const SessionState& initial) {
  if (Guarded<SessionState>* existing = current_session()) {
    SessionLockMark mark;
    if (auto held = existing->lock()) **held = initial;
    return *existing;
  }
  session_storage_ = std::make_unique<Guarded<SessionState>>(initial);
  session_.store(session_storage_.get(), std::memory_order_release);
  return *session_storage_;
}

DiagnosticsContext& diagnostics_context() {
  static DiagnosticsContext* context = new DiagnosticsContext;  // never freed: the fault hook may need it
  return *context;
}

LogFolderInputs product_log_folder_inputs() {
  LogFolderInputs inputs;
  inputs.package_family_name = platform::package_family_name();
  inputs.local_app_data = platform::local_app_data_folder();
  inputs.local_data_folder = [] { return platform::local_data_folder(build::app_identifier); };
  return inputs;
}

std::expected<fs::path, Error> resolve_log_directory(const LogFolderInputs& inputs,
                                                     const LogFolderMessages& messages) {
  fs::path folder;
  const bool packaged = inputs.package_family_name &&
                        !trim_unicode_whitespace(*inputs.package_family_name).empty() && inputs.local_app_data &&
                        inputs.local_app_data->is_absolute();
  if (packaged) {
    folder = *inputs.local_app_data / "Packages" / *inputs.package_family_name / "LocalState" / "logs";
  } else {
    if (!inputs.local_data_folder) {
      return fail(ErrorKind::not_found, std::string(messages.unavailable) + "kein Ordner bekannt");
    }
    auto base = inputs.local_data_folder();
    if (!base) return fail(base.error().kind, std::string(messages.unavailable) + base.error().message);
    folder = *base / "logs";
  }
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder, error)) {
    return fail(ErrorKind::io,
                std::string(messages.not_created) + (error ? error.message() : std::string("dort liegt eine Datei")));
  }
  return folder;
}

std::expected<void, Error> init_diagnostics(DiagnosticsContext& context, const LogFolderInputs& inputs) {
  auto folder = QV_TRY(resolve_log_directory(inputs));
  context.set_log_directory(folder);
  const fs::path directory = *context.log_directory();
  // A record a kill cut off in the previous run is no report; a failure shows at the next append.
  (void)repair_log_tail(crash_log(), directory);
  (void)repair_log_tail(performance_log(), directory);

  if (const auto text = read_regular_file(directory / session_file_name)) {
    if (const auto previous = decode_session_state(*text); previous && previous->status == "running") {
      context.previous_session_unexpected.store(true);
      Json record;
      record["detectedAtUnixMs"] = unix_millis_now();
      record["nativeAppVersion"] = native_app_version;
      record["previousSession"] = Json{{"appVersion", previous->app_version},
                                       {"lastPath", previous->last_path},
                                       {"lastSeenUnixMs", previous->last_seen_unix_ms},
                                       {"sessionId", previous->session_id},
                                       {"startedAtUnixMs", previous->started_at_unix_ms}};
      record["type"] = "unexpected_termination";
      (void)append_crash_record(context, record);
    }
  }

  SessionState state;
  state.session_id = new_session_id();
  state.started_at_unix_ms = state.last_seen_unix_ms = unix_millis_now();
  if (auto started = start_session_file(context, state); !started) {
    return fail(ErrorKind::io, std::move(started.error()));
  }
  return {};
}

}  // namespace qv
