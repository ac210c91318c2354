/*
 * Appends JSON records to the crash log, on a normal path that reports errors as text and a fault
 * path that gives up rather than hang. Both write under the log's mutex and set a per-thread flag
 * meanwhile. The fault path reads that flag to recognise a fault raised during this thread's own
 * write.
 */
#include "diagnostics/crash_log.hpp"

#include <chrono>
#include <mutex>

#include "diagnostics/context.hpp"

namespace qv {
namespace {

thread_local bool crash_lock_held = false;

// Not nestable: the destructor clears the flag whatever it was before, so a thread may have only
// one mark at a time.
struct CrashLockMark {
  CrashLockMark() { crash_lock_held = true; }
  ~CrashLockMark() { crash_lock_held = false; }
  CrashLockMark(const CrashLockMark&) = delete;
  CrashLockMark& operator=(const CrashLockMark&) = delete;
};

std::string line_of(const Json& record) { return dump_json(record) + "\n"; }

}  // namespace

RotatingLog& crash_log() {
  // Never freed, so a record written late during process exit still finds the log and its mutex.
  // The messages are matched by position: removing the oldest, rotating, archiving, opening,
  // writing.
  static RotatingLog* log = new RotatingLog{
      std::string(crash_log_stem),
      {"Das älteste QuenToriva-Crashprotokoll konnte nicht entfernt werden: ",
       "Das QuenToriva-Crashprotokoll konnte nicht rotiert werden: ",
       "Das aktuelle QuenToriva-Crashprotokoll konnte nicht archiviert werden: ",
       "Das QuenToriva-Crashprotokoll konnte nicht geöffnet werden: ",
       "Der QuenToriva-Crashbericht konnte nicht geschrieben werden: "},
      {}};
  return *log;
}

RotatingLog& performance_log() {
  static RotatingLog* log = new RotatingLog{
      std::string(performance_log_stem),
      {"Das älteste QuenToriva-Performance-Log konnte nicht entfernt werden: ",
       "Das QuenToriva-Performance-Log konnte nicht rotiert werden: ",
       "Das aktuelle QuenToriva-Performance-Log konnte nicht archiviert werden: ",
       "Das QuenToriva-Performance-Log konnte nicht geöffnet werden: ",
       "Der QuenToriva-Performance-Logeintrag konnte nicht geschrieben werden: "},
      {}};
  return *log;
}

std::expected<void, std::string> append_crash_record(const DiagnosticsContext& context, const Json& record) {
  const auto* folder = context.log_directory();
  if (folder == nullptr) return std::unexpected(std::string(diagnostics_not_initialised));
  const std::string line = line_of(record);
  std::lock_guard held(crash_log().mutex);
  // Comes after the guard and is therefore destroyed before it, so the flag is cleared while the
  // mutex is still held.
  CrashLockMark mark;
  return append_log_line_locked(crash_log(), *folder, line);
}

bool append_crash_record_from_fault(const DiagnosticsContext& context, const Json& record) {
  const auto* folder = context.log_directory();
  // Locking a mutex this thread already holds would never succeed, so the record is dropped
  // without waiting.
  if (folder == nullptr || crash_lock_held) return false;
  const std::string line = line_of(record);
  // Another thread may have stopped while holding the lock; the limit of five seconds lets the
  // fault handling go on.
  std::unique_lock held(crash_log().mutex, std::chrono::seconds(5));
  if (!held.owns_lock()) return false;
  CrashLockMark mark;
  return append_log_line_locked(crash_log(), *folder, line).has_value();
}

}  // namespace qv
