// The crash log: one compact JSON object per line, keys in byte order, written only here.
#pragma once

#include <expected>
#include <string>

#include "base/json.hpp"
#include "diagnostics/rotating_log.hpp"

namespace qv {

struct DiagnosticsContext;

inline constexpr std::string_view crash_log_stem = "QuenToriva-crash";
inline constexpr std::string_view performance_log_stem = "QuenToriva-performance";

// The process's two logs with their locks.
RotatingLog& crash_log();
RotatingLog& performance_log();

// Appends the record as one line to the crash log of the context's folder.
[[nodiscard]] std::expected<void, std::string> append_crash_record(const DiagnosticsContext& context, const Json& record);

// For the fault hook: appends unless this thread holds the crash log's lock already or the lock
// stays taken for longer than a few seconds; false when the record was skipped or failed.
bool append_crash_record_from_fault(const DiagnosticsContext& context, const Json& record);

}  // namespace qv
