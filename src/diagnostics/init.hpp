// The diagnostics' start: the log folder, the previous run's end, a new session file.
#pragma once

#include <expected>

#include "base/error.hpp"
#include "diagnostics/context.hpp"

namespace qv {

// Finds the folder, records an unexpected end of the previous run, starts a new session file.
[[nodiscard]] std::expected<void, Error> init_diagnostics(DiagnosticsContext& context, const LogFolderInputs& inputs);

}  // namespace qv
