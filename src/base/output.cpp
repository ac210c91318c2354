/*
 * Makes each message a single line and passes it to the installed sink or straight to a file
 * descriptor, holding one mutex so that lines from several threads do not mix.
 */
#include "base/output.hpp"

#include <unistd.h>

#include <mutex>
#include <string>

#include "base/text.hpp"

namespace qv {
namespace {

std::mutex sink_mutex;
LineSink current_sink;

void write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any error but an interrupted call drops the rest of the line without a report.
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void write_line(OutputStream stream, std::string_view line) {
  std::string text = one_line(line);
  std::lock_guard<std::mutex> held(sink_mutex);
  if (current_sink) {
    // The mutex is held during this call, so a sink must not call write_line or set_line_sink
    // itself.
    current_sink(stream, text);
    return;
  }
  text += '\n';
  write_all(stream == OutputStream::out ? STDOUT_FILENO : STDERR_FILENO, text);
}

void set_line_sink(LineSink sink) {
  std::lock_guard<std::mutex> held(sink_mutex);
  current_sink = std::move(sink);
}

std::string line_prefix(std::string_view source, std::string_view topic) {
  std::string prefix(source);
  if (!prefix.empty() && !topic.empty()) prefix += ' ';
  prefix += topic;
  if (!prefix.empty()) prefix += ": ";
  return prefix;
}

}  // namespace qv
