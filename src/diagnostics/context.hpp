// The log folder and the process-wide diagnostics context, which holds the running session's record.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/background_writer.hpp"
#include "base/error.hpp"
#include "base/guarded.hpp"

namespace qv {

inline constexpr std::string_view native_app_version = "0.2.0";

// The running session's record, which the session file holds (diagnostics/session_file.hpp).
struct SessionState {
  std::string session_id;
  std::string status = "running";
  std::string app_version{native_app_version};
  std::uint64_t started_at_unix_ms = 0;
  std::uint64_t last_seen_unix_ms = 0;
  std::string last_path = "/";
  bool operator==(const SessionState&) const = default;
};

// Marks the calling thread as holding the session record's lock while it lives.
struct SessionLockMark {
  SessionLockMark();
  ~SessionLockMark();
  SessionLockMark(const SessionLockMark&) = delete;
  SessionLockMark& operator=(const SessionLockMark&) = delete;
};
// Whether the calling thread holds the session record's lock now.
bool this_thread_holds_session_lock();

inline constexpr std::string_view diagnostics_not_initialised =
    "Das QuenToriva-Diagnoseverzeichnis wurde noch nicht initialisiert.";

// Milliseconds since the Unix epoch: 0 before it, the largest value beyond the 64-bit range.
std::uint64_t unix_millis_from(std::chrono::system_clock::time_point now);
std::uint64_t unix_millis_now();

// What the log folder is made of; the product reads it from the platform (product_log_folder_inputs).
struct LogFolderInputs {
  std::optional<std::string> package_family_name;
  std::optional<std::filesystem::path> local_app_data;  // LOCALAPPDATA when set, absolute and not empty
  // The application's per-user local data folder, or why there is none.
  std::function<std::expected<std::filesystem::path, Error>()> local_data_folder;
};
// Lives as long as the process; the product's is diagnostics_context(). Tests make their own.
struct DiagnosticsContext {
  DiagnosticsContext() = default;
  DiagnosticsContext(const DiagnosticsContext&) = delete;
  DiagnosticsContext& operator=(const DiagnosticsContext&) = delete;

  // The log folder, set once; null until then. Readable from any thread.
  const std::filesystem::path* log_directory() const { return directory_.load(std::memory_order_acquire); }
  // Stores the folder unless one is stored; the first stays.
  void set_log_directory(std::filesystem::path folder);

  // The running session file's record, null until the first init_diagnostics.
  Guarded<SessionState>* current_session() const { return session_.load(std::memory_order_acquire); }
  Guarded<SessionState>& ensure_session(const SessionState& initial);

  std::atomic<bool> previous_session_unexpected{false};
  // What the log folder is made of; set during set-up, before any other use.
  std::optional<LogFolderInputs> folder_inputs;

  // Where updates of the session file are written; none: on the calling thread. The program's own
  // writer, set before the event loop runs.
  BackgroundWriter* file_writer = nullptr;
  // Serialises writes of the session file; guards the two fields below.
  std::mutex session_file_mutex;
  std::optional<SessionState> session_file_written;  // what the file holds now, when known
  bool session_file_closed = false;                  // the exit has removed it: no more writes

 private:
  std::atomic<const std::filesystem::path*> directory_{nullptr};
  std::unique_ptr<std::filesystem::path> directory_storage_;
  std::atomic<Guarded<SessionState>*> session_{nullptr};
  std::unique_ptr<Guarded<SessionState>> session_storage_;
};

DiagnosticsContext& diagnostics_context();

LogFolderInputs product_log_folder_inputs();

// The two messages of a failed resolution: no local data folder, and a folder that cannot be made.
struct LogFolderMessages {
  std::string_view unavailable;
  std::string_view not_created;
};
inline constexpr LogFolderMessages diagnostics_folder_messages{
    "Das lokale QuenToriva-Diagnoseverzeichnis ist nicht verfügbar: ",
    "Das lokale QuenToriva-Diagnoseverzeichnis konnte nicht angelegt werden: "};

// The package's LocalState/logs under LOCALAPPDATA, else logs in the local data folder; created.
// A missing local data folder keeps the kind of its error; a folder that cannot be made is io.
[[nodiscard]] std::expected<std::filesystem::path, Error> resolve_log_directory(const LogFolderInputs& inputs,
                                                                  const LogFolderMessages& messages =
                                                                      diagnostics_folder_messages);

}  // namespace qv
