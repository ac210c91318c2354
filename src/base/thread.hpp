// Named threads whose faults reach the fault handler instead of terminating silently.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <source_location>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace qv {

// Exit code of the process after an unrecoverable internal fault.
inline constexpr int fault_exit_code = 101;

// An unrecoverable fault: its description and where it was raised (line 0: not known).
struct FaultReport {
  std::string_view description;
  std::source_location where;
};

// Records a fault before the process ends; it may return (the process then ends with code 101).
using FaultHandler = void (*)(const FaultReport& fault) noexcept;

// Installs the handler (the diagnostics room installs its crash log here); null: none.
void set_fault_handler(FaultHandler handler) noexcept;

// Hands a fault to the handler, writes "QuenToriva: Interner Fehler: <description>" to standard error
// and ends the process with code 101; never returns and never runs the default terminate handler.
[[noreturn]] void report_fault(std::string_view description,
                               std::source_location where = std::source_location::current()) noexcept;

// Runs `body`, handing any escaping exception to the fault handler. For thread bodies and callbacks.
template <class F>
void run_guarded(std::string_view where, F&& body,
                 std::source_location location = std::source_location::current()) noexcept {
  try {
    std::forward<F>(body)();
  } catch (const std::exception& error) {
    report_fault(std::string(where) + ": " + error.what(), location);
  } catch (...) {
    report_fault(std::string(where) + ": unbekannter Fehler", location);
  }
}

// Starts a named thread (the name is cut to the 15 bytes the system keeps). The body gets the
// thread's stop token; a fault in it goes to the fault handler.
[[nodiscard]] std::expected<std::jthread, std::string> spawn_thread(std::string name, std::function<void(std::stop_token)> body);

// Runs `body` on a new thread with the given stack size and waits for it.
[[nodiscard]] std::expected<void, std::string> run_on_thread_with_stack(std::string_view name, std::size_t stack_bytes,
                                                          std::function<void()> body);

}  // namespace qv
