// The session file: a small record in the log folder that says "running" while the program runs and
// is gone after an orderly exit, so a later start can tell whether this run ended in order. (Not the
// tab session of the tabs room, nor the push session of the push room.)
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/context.hpp"

namespace qv {

inline constexpr std::string_view session_file_name = "QuenToriva-session.json";

// The session file's text: pretty-printed, two-space indent, keys in their fixed order, no final
// newline.
std::string encode_session_state(const SessionState& state);
// The record of a session file's text: all six keys with their types (unsigned integers); other keys
// ignored; a key given twice, or anything else, refused. Pure: safe for any bytes.
std::optional<SessionState> decode_session_state(std::string_view text);

// Writes the session file through its temporary copy, renamed over it once flushed.
[[nodiscard]] std::expected<void, std::string> write_session_state(const DiagnosticsContext& context, const SessionState& state);
// Makes `state` the running session's record and writes the file at once, on the calling thread.
[[nodiscard]] std::expected<void, std::string> start_session_file(DiagnosticsContext& context, const SessionState& state);
// The page's path (cut at "?" or "#"; "/" when missing, empty or not starting with "/"; 512 bytes).
[[nodiscard]] std::expected<void, std::string> update_session_path(DiagnosticsContext& context, std::optional<std::string_view> path);
// The orderly exit: "clean", written at once (waiting for a write in progress), then the file is
// removed; later updates no longer write it.
void mark_session_clean(DiagnosticsContext& context);

// Runs `change` on the session file's record under its lock (the fault hook knows that this thread
// holds it), then writes the file: through the context's file writer when it has one (failures go to
// standard error), else at once with the write's result. A record the file holds already is not
// written again.
[[nodiscard]] std::expected<void, std::string> change_session_record(DiagnosticsContext& context,
                                                       const std::function<void(SessionState&)>& change);

}  // namespace qv
