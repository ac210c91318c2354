/*
 * Keeps the log folder and the session record where any thread, including one that is handling a
 * fault, can reach them. Each is stored in an owning pointer first and then published through an
 * atomic raw pointer, so a reader sees either null or a finished object. Once published, neither
 * object is replaced, which keeps pointers already handed out valid. The log folder is resolved
 * separately from a set of inputs, and the caller stores the result.
 */
#include "diagnostics/context.hpp"

#include <limits>

#include "base/text.hpp"
#include "build_settings.hpp"
#include "platform/os_facts.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

// A count instead of a flag, so that nested marks on one thread end correctly.
thread_local int session_locks_held = 0;

}  // namespace

std::uint64_t unix_millis_from(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto since = now.time_since_epoch();
  if (since.count() <= 0) return 0;
  const auto ms = duration_cast<milliseconds>(since).count();
  // A positive time cannot yield negative milliseconds, so a negative result is taken as overflow.
  if (ms < 0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

std::uint64_t unix_millis_now() { return unix_millis_from(std::chrono::system_clock::now()); }

void DiagnosticsContext::set_log_directory(fs::path folder) {
  if (directory_.load(std::memory_order_acquire) != nullptr) return;
  directory_storage_ = std::make_unique<fs::path>(std::move(folder));
  // The release store pairs with the acquire load in log_directory; publishing before the path is
  // stored would let a reader see an unfinished one.
  directory_.store(directory_storage_.get(), std::memory_order_release);
}

Guarded<SessionState>& DiagnosticsContext::ensure_session(const SessionState& initial) {
  if (Guarded<SessionState>* existing = current_session()) {
    // Declared before the lock is taken, so the mark outlasts it and a fault at any point in
    // between finds the thread marked. If the lock is not granted, the old record stays.
    SessionLockMark mark;
    if (auto held = existing->lock()) **held = initial;
    return *existing;
  }
  session_storage_ = std::make_unique<Guarded<SessionState>>(initial);
  session_.store(session_storage_.get(), std::memory_order_release);
  return *session_storage_;
}

SessionLockMark::SessionLockMark() { ++session_locks_held; }
SessionLockMark::~SessionLockMark() { --session_locks_held; }

bool this_thread_holds_session_lock() { return session_locks_held > 0; }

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
  // A blank package name or a relative base would build a wrong path, so either leads to the
  // unpackaged branch, the only one that calls local_data_folder.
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
  // An existing folder is no error for create_directories. The second test covers a path that
  // exists but is no folder; without a system error, the fixed text names that case.
  if (error || !fs::is_directory(folder, error)) {
    return fail(ErrorKind::io,
                std::string(messages.not_created) + (error ? error.message() : std::string("dort liegt eine Datei")));
  }
  return folder;
}

}  // namespace qv
