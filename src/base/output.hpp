// The one sink for message lines on standard output and standard error.
#pragma once

#include <functional>
#include <string_view>

namespace qv {

enum class OutputStream { out, err };

// Writes `line` as one line (see one_line) followed by "\n"; safe from any thread.
void write_line(OutputStream stream, std::string_view line);
inline void out_line(std::string_view line) { write_line(OutputStream::out, line); }
inline void err_line(std::string_view line) { write_line(OutputStream::err, line); }

// Redirects every line to `sink` (tests); an empty function restores the standard streams.
using LineSink = std::function<void(OutputStream, std::string_view)>;
void set_line_sink(LineSink sink);

}  // namespace qv
