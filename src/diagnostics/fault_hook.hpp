// The fault hook: every unrecoverable internal fault (report_fault, an uncaught exception, a
// terminate) gets one record in the crash log, then the process ends with code 101. It never waits
// for a lock its own thread holds and never hands over to the default terminate handler.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace qv {

struct DiagnosticsContext;

inline constexpr std::string_view internal_fault_type = "internal_fault";
inline constexpr std::string_view fault_without_text = "Der interne Fehler enthält keine Beschreibung.";

// Installs the hook once for the process (later calls do nothing); `context` must live as long.
// Call on the main thread, first thing.
void install_fault_hook(DiagnosticsContext& context);

// The stack of the calling thread, one frame per line.
std::string capture_backtrace();

// The name of the calling thread: "main" for the thread that installed the hook, "unbenannt" for a
// thread without a name of its own.
std::string current_thread_name();

// The record of one fault (without writing it).
Json internal_fault_record(DiagnosticsContext& context, std::string_view message, const std::source_location& where);

// Writes the record of a fault; nothing when the log folder is not known yet.
void record_fault(DiagnosticsContext& context, std::string_view message, const std::source_location& where);

}  // namespace qv
