#include "diagnostics/context.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "base/crypto.hpp"
#include "base/file_read.hpp"
#include "base/text.hpp"
#include "build_settings.hpp"
#include "diagnostics/crash_log.hpp"
#include "diagnostics/rotating_log.hpp"
#include "platform/platform.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

thread_local int session_locks_held = 0;

// Marks the calling thread as holding a session lock while it lives.
struct SessionLockMark {
  SessionLockMark() { ++session_locks_held; }
  ~SessionLockMark() { --session_locks_held; }
  SessionLockMark(const SessionLockMark&) = delete;
  SessionLockMark& operator=(const SessionLockMark&) = delete;
};

std::string errno_text(int error) { return std::system_category().message(error); }

// Writes all of `text` to a new or emptied file and flushes it to the disk.
std::expected<void, std::string> write_flushed(const fs::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  if (const auto written = write_whole(fd, text); !written) {
    ::close(fd);
    return std::unexpected(errno_text(written.error()));
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(errno_text(error));
  }
  if (::close(fd) != 0) return std::unexpected(errno_text(errno));
  return {};
}

const std::string* string_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

std::optional<std::uint64_t> unsigned_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

std::string new_session_id() {
  auto id = uuid_v4();
  return id ? *id : std::string("00000000-0000-4000-8000-000000000000");
}

}  // namespace

std::string encode_session_state(const SessionState& state) {
  nlohmann::ordered_json record;
  record["sessionId"] = state.session_id;
  record["status"] = state.status;
  record["appVersion"] = state.app_version;
  record["startedAtUnixMs"] = state.started_at_unix_ms;
  record["lastSeenUnixMs"] = state.last_seen_unix_ms;
  record["lastPath"] = state.last_path;
  return record.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<SessionState> decode_session_state(std::string_view text) {
  const auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& object = *parsed;
  const auto* id = string_member(object, "sessionId");
  const auto* status = string_member(object, "status");
  const auto* version = string_member(object, "appVersion");
  const auto* path = string_member(object, "lastPath");
  const auto started = unsigned_member(object, "startedAtUnixMs");
  const auto seen = unsigned_member(object, "lastSeenUnixMs");
  if (!id || !status || !version || !path || !started || !seen) return std::nullopt;
  return SessionState{*id, *status, *version, *started, *seen, *path};
}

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
  inputs.local_data_folder = []() -> std::expected<fs::path, std::string> {
    auto folder = platform::local_data_folder(build::app_identifier);
    if (!folder) return std::unexpected(folder.error().message);
    return *folder;
  };
  return inputs;
}

std::expected<fs::path, std::string> resolve_log_directory(const LogFolderInputs& inputs,
                                                           const LogFolderMessages& messages) {
  fs::path folder;
  const bool packaged = inputs.package_family_name &&
                        !trim_unicode_whitespace(*inputs.package_family_name).empty() && inputs.local_app_data &&
                        inputs.local_app_data->is_absolute();
  if (packaged) {
    folder = *inputs.local_app_data / "Packages" / *inputs.package_family_name / "LocalState" / "logs";
  } else {
    if (!inputs.local_data_folder) return std::unexpected(std::string(messages.unavailable) + "kein Ordner bekannt");
    auto base = inputs.local_data_folder();
    if (!base) return std::unexpected(std::string(messages.unavailable) + base.error());
    folder = *base / "logs";
  }
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder, error)) {
    return std::unexpected(std::string(messages.not_created) +
                           (error ? error.message() : std::string("dort liegt eine Datei")));
  }
  return folder;
}

std::expected<void, std::string> init_diagnostics(DiagnosticsContext& context, const LogFolderInputs& inputs) {
  auto folder = resolve_log_directory(inputs);
  if (!folder) return std::unexpected(folder.error());
  context.set_log_directory(*folder);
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
  context.ensure_session(state);
  return write_session_state(context, state);
}

std::expected<void, std::string> write_session_state(const DiagnosticsContext& context, const SessionState& state) {
  const fs::path* directory = context.log_directory();
  if (directory == nullptr) return std::unexpected(std::string(diagnostics_not_initialised));
  const fs::path temporary = *directory / session_temp_file_name;
  if (auto written = write_flushed(temporary, encode_session_state(state)); !written) {
    return std::unexpected("Der QuenToriva-Sitzungsstatus konnte nicht geschrieben werden: " + written.error());
  }
  // Renamed over the old file in one step: a crash in between leaves one of the two records whole.
  if (::rename(temporary.c_str(), (*directory / session_file_name).c_str()) != 0) {
    return std::unexpected("Der QuenToriva-Sitzungsstatus konnte nicht aktiviert werden: " + errno_text(errno));
  }
  return {};
}

std::expected<void, std::string> change_session(DiagnosticsContext& context,
                                                const std::function<void(SessionState&)>& change) {
  Guarded<SessionState>* session = context.current_session();
  if (session == nullptr) return std::unexpected(std::string("Die QuenToriva-Diagnosesitzung wurde noch nicht initialisiert."));
  SessionLockMark mark;
  auto held = session->lock();
  if (!held) return std::unexpected(std::string("Der QuenToriva-Sitzungsstatus ist vorübergehend gesperrt."));
  change(**held);
  return write_session_state(context, **held);
}

bool this_thread_holds_session_lock() { return session_locks_held > 0; }

std::expected<void, std::string> update_session_path(DiagnosticsContext& context, std::optional<std::string_view> path) {
  std::string_view reported = path.value_or("");
  // Query and fragment may carry tokens: never stored.
  reported = reported.substr(0, reported.find_first_of("?#"));
  std::string next = reported.empty() || reported.front() != '/' ? std::string("/") : std::string(reported);
  if (next.size() > 512) next = truncate_with_ellipsis(next, 512);
  return change_session(context, [&](SessionState& state) {
    state.last_path = std::move(next);
    state.last_seen_unix_ms = unix_millis_now();
  });
}

void mark_session_clean(DiagnosticsContext& context) {
  const fs::path* directory = context.log_directory();
  if (directory == nullptr) return;
  if (context.current_session() != nullptr) {
    (void)change_session(context, [](SessionState& state) {
      state.status = "clean";
      state.last_seen_unix_ms = unix_millis_now();
    });
  }
  std::error_code ignored;
  fs::remove(*directory / session_file_name, ignored);
}

}  // namespace qv
