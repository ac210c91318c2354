// The one sink for message lines on standard output and standard error.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qv {

enum class OutputStream { out, err };

// Writes `line` as one line (see one_line) followed by "\n"; safe from any thread.
void write_line(OutputStream stream, std::string_view line);
inline void out_line(std::string_view line) { write_line(OutputStream::out, line); }
inline void err_line(std::string_view line) { write_line(OutputStream::err, line); }

// Redirects every line to `sink` (tests); an empty function restores the standard streams.
using LineSink = std::function<void(OutputStream, std::string_view)>;
void set_line_sink(LineSink sink);

// How a line of `source` (a program's name, empty for none) about `topic` (empty for none) starts:
// "<source> <topic>: ", "<source>: ", "<topic>: ", or nothing without either.
std::string line_prefix(std::string_view source, std::string_view topic = {});

// Writes "<prefix><message>" to standard error when `result` holds a failure; nothing otherwise.
// For results whose failure is worth knowing but changes nothing for the caller.
inline std::string_view failure_message(const Error& error) { return error.message; }
inline std::string_view failure_message(const std::string& message) { return message; }
template <class T, class E>
void report_failure(std::string_view prefix, const std::expected<T, E>& result) {
  if (!result) err_line(std::string(prefix) + std::string(failure_message(result.error())));
}

}  // namespace qv
