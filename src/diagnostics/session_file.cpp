/*
 * Keeps the running session's record in memory and mirrors it to a JSON file in the log folder. A
 * change runs on the record under the record's own lock; the write that follows takes
 * session_file_mutex, copies the record and replaces the file if the copy differs from what was
 * last written. That mutex also guards session_file_written and session_file_closed in the
 * context. start_session_file comes first, since updates without a session are refused, and
 * mark_session_clean closes the file to later updates.
 */
#include "diagnostics/session_file.hpp"

#include <filesystem>
#include <utility>

#include "base/file_write.hpp"
#include "base/json.hpp"
#include "base/output.hpp"
#include "base/text.hpp"
#include "diagnostics/context.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;


// The pointer leads into `object` and holds only while that value lives unchanged; a missing key
// and a value of another type both give null.
const std::string* string_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

// A parsed 5 is accepted, while -5, 5.0 and "5" give none, just like a missing key.
std::optional<std::uint64_t> unsigned_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

constexpr std::string_view session_file_slot = "session-file";

// Runs `use` on the running session's record under its lock.
template <class F>
std::expected<void, std::string> with_session_record(DiagnosticsContext& context, F&& use) {
  Guarded<SessionState>* session = context.current_session();
  if (session == nullptr) return std::unexpected(std::string("Die QuenToriva-Diagnosesitzung wurde noch nicht initialisiert."));
  // Declared before the lock, so it is destroyed after the lock is released and covers the whole
  // time it is held.
  SessionLockMark mark;
  auto held = session->lock();
  if (!held) return std::unexpected(std::string("Der QuenToriva-Sitzungsstatus ist vorübergehend gesperrt."));
  std::forward<F>(use)(**held);
  return {};
}

// Writes the record as it is now, unless the file holds it already or the exit has removed it.
// Called with session_file_mutex held.
std::expected<void, std::string> write_current_record(DiagnosticsContext& context) {
  if (context.session_file_closed) return {};
  // Copied out under the record's lock, so the slow file write below does not hold up threads that
  // change the record.
  SessionState state;
  if (auto read = with_session_record(context, [&](const SessionState& now) { state = now; }); !read) return read;
  if (context.session_file_written == state) return {};
  // Forgotten before the write: if that fails, the file's content is in doubt and the next call
  // writes even an unchanged record.
  context.session_file_written.reset();
  if (auto written = write_session_state(context, state); !written) return written;
  context.session_file_written = std::move(state);
  return {};
}

std::expected<void, std::string> write_current_session_file(DiagnosticsContext& context) {
  // Held from the copy to the end of the write, so a thread with an older copy cannot overwrite a
  // newer file. The record's lock is taken inside this mutex; taking the two the other way round
  // could deadlock.
  std::lock_guard<std::mutex> held(context.session_file_mutex);
  return write_current_record(context);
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
  // Bytes that are not UTF-8 become U+FFFD, where the default handler would throw.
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
  // These test presence, not value: a time of 0 or an empty path passes, but one missing member
  // refuses the whole record.
  if (!id || !status || !version || !path || !started || !seen) return std::nullopt;
  return SessionState{*id, *status, *version, *started, *seen, *path};
}

std::expected<void, std::string> write_session_state(const DiagnosticsContext& context, const SessionState& state) {
  const fs::path* directory = context.log_directory();
  if (directory == nullptr) return std::unexpected(std::string(diagnostics_not_initialised));
  // Replaced in one step: a crash leaves the old or the new record whole.
  if (auto written = replace_file(*directory / session_file_name, encode_session_state(state)); !written) {
    return std::unexpected("Der QuenToriva-Sitzungsstatus konnte nicht geschrieben werden: " + written.error().message);
  }
  return {};
}

std::expected<void, std::string> start_session_file(DiagnosticsContext& context, const SessionState& state) {
  context.ensure_session(state);
  std::lock_guard<std::mutex> held(context.session_file_mutex);
  context.session_file_closed = false;
  context.session_file_written.reset();
  if (auto written = write_session_state(context, state); !written) return written;
  context.session_file_written = state;
  return {};
}

std::expected<void, std::string> change_session_record(DiagnosticsContext& context,
                                                       const std::function<void(SessionState&)>& change) {
  // The change stays in memory even when the write fails, so a later write still carries it.
  if (auto changed = with_session_record(context, change); !changed) return changed;
  if (context.file_writer == nullptr) return write_current_session_file(context);
  // The job writes the record as it is when the job runs, so the newest change wins.
  queue_write(*context.file_writer, session_file_slot, [&context] {
    if (auto written = write_current_session_file(context); !written) {
      err_line("QuenToriva Windows-Diagnose: " + written.error());
    }
  });
  return {};
}

std::expected<void, std::string> update_session_path(DiagnosticsContext& context, std::optional<std::string_view> path) {
  std::string_view reported = path.value_or("");
  // Query and fragment may carry tokens: never stored.
  reported = reported.substr(0, reported.find_first_of("?#"));
  // "/a?x=1#b" has been cut to "/a" and is kept; "?x=1" has been cut to nothing and becomes "/",
  // as does "a/b".
  std::string next = reported.empty() || reported.front() != '/' ? std::string("/") : std::string(reported);
  if (next.size() > 512) next = truncate_with_ellipsis(next, 512);
  // The lambda runs at most once and before this call returns; its reference to `next` and the
  // move out of it rely on that.
  return change_session_record(context, [&](SessionState& state) {
    state.last_path = std::move(next);
    state.last_seen_unix_ms = unix_millis_now();
  });
}

void mark_session_clean(DiagnosticsContext& context) {
  const fs::path* directory = context.log_directory();
  if (directory == nullptr) return;
  if (Guarded<SessionState>* session = context.current_session()) {
    SessionLockMark mark;
    session->change([](SessionState& state) {
      state.status = "clean";
      state.last_seen_unix_ms = unix_millis_now();
    });
  }
  // Written here rather than queued, and closed: no queued update can bring the file back.
  std::lock_guard<std::mutex> held(context.session_file_mutex);
  if (context.current_session() != nullptr) (void)write_current_record(context);
  // Set under the same hold of the mutex as the last write, so a queued job that was waiting finds
  // it set and returns without writing.
  context.session_file_closed = true;
  std::error_code ignored;
  fs::remove(*directory / session_file_name, ignored);
}

}  // namespace qv
