// The page's performance reports, one compact JSON object per line in their own rotating log.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/context.hpp"

namespace qv {

struct App;
struct Url;

// The line for a payload, or the refusal. Pure: safe for any bytes.
[[nodiscard]] std::expected<std::string, std::string> performance_log_line(std::string_view payload);

// Stores one payload; the log folder is resolved anew from `inputs`. Failures as messages.
[[nodiscard]] std::expected<void, std::string> append_performance_entry(const LogFolderInputs& inputs, std::string_view payload);

// The route: every failure goes to standard error behind "QuenToriva Performance-Log: ".
void handle_performance_log(App& app, const Url& url);

}  // namespace qv
