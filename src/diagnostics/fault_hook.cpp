/*
 * Records internal faults and uncaught exceptions in the crash log, with backtrace, thread name
 * and last visited path. install_fault_hook fills the shared state below and then registers both
 * handlers. on_terminate turns an uncaught exception into a reported fault, and on_fault passes a
 * reported fault to record_fault, which builds the record and appends it. Since this runs in a
 * failing process, each step prefers an empty field or a skipped record to waiting or throwing.
 */
#include "diagnostics/fault_hook.hpp"

#include <backtrace.h>
#include <cxxabi.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "base/text.hpp"
#include "base/thread.hpp"
#include "diagnostics/context.hpp"
#include "diagnostics/session_file.hpp"
#include "diagnostics/crash_log.hpp"

namespace qv {
namespace {

// Null until the hook is installed; on_fault does nothing while it is.
std::atomic<DiagnosticsContext*> hooked_context{nullptr};
std::atomic<backtrace_state*> trace_state{nullptr};
std::thread::id main_thread_id;
std::string inherited_name;  // the name a thread has until it is given its own

// libbacktrace reports problems through this callback; ignoring them leaves the trace shorter or
// empty, and the record is still written.
void ignore_trace_error(void*, const char*, int) {}

struct TraceText {
  std::string text;
  int frame = 0;
};

std::string demangled(const char* name) {
  if (name == nullptr) return "??";
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so it has to be released with free. A name
  // that is not mangled, such as "main", fails to demangle and is returned as it is.
  std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

int on_frame(void* data, uintptr_t pc, const char* file, int line, const char* function) {
  auto& trace = *static_cast<TraceText*>(data);
  char address[32];
  std::snprintf(address, sizeof address, "0x%lx", static_cast<unsigned long>(pc));
  trace.text.append("#").append(std::to_string(trace.frame++)).append(" ").append(address).append(" ");
  trace.text.append(demangled(function));
  if (file != nullptr) trace.text.append(" ").append(file).append(":").append(std::to_string(line));
  trace.text += "\n";
  // A nonzero result ends the walk, which bounds deep recursion. The test follows the append, so
  // the text can pass 16384 bytes by one frame; internal_fault_record shortens it further.
  return trace.text.size() > 16384 ? 1 : 0;
}

std::string own_thread_name() {
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "";
  return name;
}

void on_fault(const FaultReport& fault) noexcept {
  if (DiagnosticsContext* context = hooked_context.load()) {
    // An exception leaving this noexcept function would call std::terminate, and on_terminate
    // would report a fault again, so failures while recording are dropped.
    try {
      record_fault(*context, fault.description, fault.where);
    } catch (...) {
    }
  }
}

// An uncaught exception or std::terminate: recorded, then the process ends with 101.
[[noreturn]] void on_terminate() noexcept {
  // Stays in place when terminate was called without an exception, or when the exception is not
  // derived from std::exception.
  std::string message(fault_without_text);
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      message = error.what();
    } catch (...) {
    }
  }
  // Where the exception escaped is not known here.
  report_fault(message, std::source_location{});
}

}  // namespace

std::string capture_backtrace() {
  backtrace_state* state = trace_state.load();
  if (state == nullptr) return "";
  TraceText trace;
  // Skips no frames, so the trace begins in the capturing code and the place of the fault comes
  // further down.
  backtrace_full(state, 0, on_frame, ignore_trace_error, &trace);
  return trace.text;
}

std::string current_thread_name() {
  if (std::this_thread::get_id() == main_thread_id) return "main";
  const std::string name = own_thread_name();
  // On Linux a new thread starts with the name of its creator, so a name equal to the inherited
  // one says nothing about this thread and is reported as "unbenannt".
  if (name.empty() || name == inherited_name) return "unbenannt";
  return name;
}

Json internal_fault_record(DiagnosticsContext& context, std::string_view message, const std::source_location& where) {
  std::string last_path;
  // Never waits: a lock this thread holds, or one that is taken or poisoned, leaves the path empty.
  if (Guarded<SessionState>* session = context.current_session(); session && !this_thread_holds_session_lock()) {
    if (auto held = session->try_lock()) last_path = (*held)->last_path;
  }
  Json record;
  record["backtrace"] = truncate_with_ellipsis(capture_backtrace(), 12288);
  record["column"] = static_cast<std::uint32_t>(where.column());
  record["file"] = where.file_name();
  record["lastPath"] = last_path;
  record["line"] = static_cast<std::uint32_t>(where.line());
  record["message"] = truncate_with_ellipsis(message.empty() ? fault_without_text : message, 4096);
  record["nativeAppVersion"] = native_app_version;
  record["thread"] = current_thread_name();
  record["timestampUnixMs"] = unix_millis_now();
  record["type"] = internal_fault_type;
  return record;
}

void record_fault(DiagnosticsContext& context, std::string_view message, const std::source_location& where) {
  // Tested first, so that no backtrace is gathered when there is no folder to write to.
  if (context.log_directory() == nullptr) return;
  (void)append_crash_record_from_fault(context, internal_fault_record(context, message, where));
}

// Has to be called on the main thread, because the calling thread is the one reported as "main".
// Only the first call counts; a later one with another context changes nothing. The context is
// kept as a pointer and must outlive every fault.
void install_fault_hook(DiagnosticsContext& context) {
  static std::once_flag once;
  std::call_once(once, [&] {
    main_thread_id = std::this_thread::get_id();
    inherited_name = own_thread_name();
    // The 1 asks libbacktrace for a state that several threads may use, since a fault can occur on
    // any of them.
    trace_state.store(backtrace_create_state(nullptr, 1, ignore_trace_error, nullptr));
    hooked_context.store(&context);
    // The handlers come last, so a fault that arrives right after registration finds the context,
    // trace state and names already set.
    set_fault_handler(on_fault);
    std::set_terminate(on_terminate);
  });
}

}  // namespace qv
