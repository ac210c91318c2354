/*
 * Brings diagnostics up in a fixed order: the log folder is resolved and stored in the context,
 * the tails of both logs are repaired, the state left by the previous run is judged, and only then
 * does a new session begin. That state has to be read before the new session file is started,
 * because it is the evidence of how the last run ended.
 */
#include "diagnostics/init.hpp"

#include "base/crypto.hpp"
#include "base/file_read.hpp"
#include "base/json.hpp"
#include "diagnostics/crash_log.hpp"
#include "diagnostics/rotating_log.hpp"
#include "diagnostics/session_file.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Without a generated UUID a fixed, well-formed one is used, so the session still starts.
std::string new_session_id() {
  auto id = uuid_v4();
  return id ? *id : std::string("00000000-0000-4000-8000-000000000000");
}

}  // namespace

std::expected<void, Error> init_diagnostics(DiagnosticsContext& context, const LogFolderInputs& inputs) {
  auto folder = QV_TRY(resolve_log_directory(inputs));
  context.set_log_directory(folder);
  const fs::path directory = *context.log_directory();
  // A record a kill cut off in the previous run is no report; a failure shows at the next append.
  (void)repair_log_tail(crash_log(), directory);
  (void)repair_log_tail(performance_log(), directory);

  if (const auto text = read_regular_file(directory / session_file_name)) {
    // A state still marked "running" means the previous run did not end in order. A missing or
    // undecodable file counts as no evidence, so nothing is recorded.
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
  // One clock reading fills both times, so a fresh session has equal start and last-seen values.
  state.started_at_unix_ms = state.last_seen_unix_ms = unix_millis_now();
  // Unlike the repairs and the crash record above, a failure here fails the whole start.
  if (auto started = start_session_file(context, state); !started) {
    return fail(ErrorKind::io, std::move(started.error()));
  }
  return {};
}

}  // namespace qv
