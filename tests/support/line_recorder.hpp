// Collects the lines written through the output sink, from any thread, while it lives.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/output.hpp"

namespace qv::test {

// Installs itself as the process's line sink on construction and clears the sink on destruction,
// keeping each line with its stream in arrival order. Writers and readers share one mutex, and
// readers get copies, so a test can look while other threads still write.
struct LineRecorder {
  mutable std::mutex mutex;
  std::vector<std::pair<OutputStream, std::string>> lines;

  LineRecorder() {
    set_line_sink([this](OutputStream stream, std::string_view line) {
      std::lock_guard held(mutex);
      lines.emplace_back(stream, std::string(line));
    });
  }
  ~LineRecorder() { set_line_sink({}); }
  // The sink holds this object's address, and a copy's destructor would clear the sink while the
  // original still records.
  LineRecorder(const LineRecorder&) = delete;
  LineRecorder& operator=(const LineRecorder&) = delete;

  std::vector<std::string> of(OutputStream stream) const {
    std::lock_guard held(mutex);
    std::vector<std::string> out;
    for (const auto& [s, line] : lines) {
      if (s == stream) out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> errors() const { return of(OutputStream::err); }
  std::vector<std::string> outputs() const { return of(OutputStream::out); }
  void clear() {
    std::lock_guard held(mutex);
    lines.clear();
  }
};

}  // namespace qv::test
