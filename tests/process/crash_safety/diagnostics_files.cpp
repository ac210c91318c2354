// The diagnostics rows: the session file (replaced through its temporary copy) and the crash and
// performance logs (appended, rotated over two older copies).
#include <stdlib.h>

#include <charconv>
#include <vector>

#include "base/file_read.hpp"
#include "base/json.hpp"
#include "diagnostics/context.hpp"
#include "diagnostics/init.hpp"
#include "diagnostics/session_file.hpp"
#include "diagnostics/crash_log.hpp"
#include "diagnostics/performance_log.hpp"
#include "diagnostics/rotating_log.hpp"
#include "diagnostics/status.hpp"
#include "process/crash_safety/files.hpp"

namespace qv::test::crash_safety {
namespace {

namespace fs = std::filesystem;

// Records of several pages each, so that a kill often lands inside an append.
constexpr std::size_t crash_padding = 60000;
constexpr std::size_t performance_padding = 32000;  // a performance payload is at most 32 KiB
constexpr std::size_t session_padding = 256 * 1024;
constexpr std::uint64_t session_start = 1000;

LogFolderInputs inputs_in(const fs::path& folder) {
  LogFolderInputs inputs;
  inputs.local_data_folder = [folder]() -> std::expected<fs::path, qv::Error> { return folder; };
  return inputs;
}

std::expected<std::string, std::string> text_of(const fs::path& file) {
  auto text = read_regular_file(file);
  if (!text) return std::unexpected(text.error().message);
  return std::move(*text);
}

// ---- the appended logs: record n is {"n":n,"padding":"ppp…"}
Json record(std::uint64_t n, std::size_t padding) { return Json{{"n", n}, {"padding", std::string(padding, 'p')}}; }

// The records of the log `stem` in `logs`, oldest copy first: each file ends in a whole record, the
// numbers follow one another. The last number and how many records there are.
std::expected<std::pair<std::uint64_t, std::uint64_t>, std::string> read_log(const fs::path& logs, std::string_view stem,
                                                                             std::size_t padding) {
  std::optional<std::uint64_t> last;
  std::uint64_t count = 0;
  for (const std::string suffix : {".2.log", ".1.log", ".log"}) {
    const fs::path file = logs / (std::string(stem) + suffix);
    if (!fs::exists(file)) continue;
    const auto text = text_of(file);
    if (!text) return std::unexpected(text.error());
    if (!text->empty() && !text->ends_with('\n')) return std::unexpected(file.filename().string() + ": letzter Eintrag abgeschnitten");
    for (std::size_t start = 0; start < text->size();) {
      const std::size_t end = text->find('\n', start);
      const auto line = parse_json_strict(std::string_view(*text).substr(start, end - start));
      start = end + 1;
      if (!line || !line->is_object() || !line->contains("n") || !(*line)["n"].is_number_unsigned()) {
        return std::unexpected(file.filename().string() + ": ein Eintrag ist kein Datensatz");
      }
      const auto n = (*line)["n"].get<std::uint64_t>();
      if (*line != record(n, padding)) return std::unexpected("Eintrag " + std::to_string(n) + " verändert");
      if (last && n != *last + 1) return std::unexpected("Eintrag " + std::to_string(n) + " folgt auf " + std::to_string(*last));
      last = n;
      ++count;
    }
  }
  if (!last) return std::unexpected(std::string("kein Eintrag"));
  return std::pair{*last, count};
}

fs::path crash_log_file(const fs::path& folder) { return folder / "QuenToriva-crash.log"; }

std::expected<void, std::string> write_crash_log(const fs::path& folder, std::uint64_t n) {
  DiagnosticsContext context;
  context.set_log_directory(folder);
  return append_crash_record(context, record(n, crash_padding));
}

// The next start first drops a record a kill cut off, as init_diagnostics does.
std::expected<std::uint64_t, std::string> read_crash_log(const fs::path& folder) {
  if (const auto repaired = repair_log_tail(crash_log(), folder); !repaired) return std::unexpected(repaired.error());
  const auto read = read_log(folder, crash_log_stem, crash_padding);
  if (!read) return std::unexpected(read.error());
  // The next start counts the reports of the crash files: every record once.
  DiagnosticsContext context;
  context.set_log_directory(folder);
  const auto status = read_diagnostics_status(context);
  if (!status || status->crash_report_count != read->second) return std::unexpected(std::string("Berichte falsch gezählt"));
  return read->first;
}

fs::path performance_log_file(const fs::path& folder) { return folder / "logs" / "QuenToriva-performance.log"; }

std::expected<void, std::string> write_performance_log(const fs::path& folder, std::uint64_t n) {
  return append_performance_entry(inputs_in(folder), dump_json(record(n, performance_padding)));
}

std::expected<std::uint64_t, std::string> read_performance_log(const fs::path& folder) {
  if (const auto repaired = repair_log_tail(performance_log(), folder / "logs"); !repaired) {
    return std::unexpected(repaired.error());
  }
  const auto read = read_log(folder / "logs", performance_log_stem, performance_padding);
  if (!read) return std::unexpected(read.error());
  return read->first;
}

// ---- the session file: version n was last seen at start + n, its path padded
fs::path session_file(const fs::path& folder) { return folder / "logs" / session_file_name; }

SessionState session_of(std::uint64_t n) {
  return SessionState{"0b7c7e5e-1111-4222-8333-444455556666", "running", "0.2.0", session_start, session_start + n,
                      "/seite/" + std::to_string(n) + "/" + std::string(session_padding, 'p')};
}

std::expected<void, std::string> write_session(const fs::path& folder, std::uint64_t n) {
  std::error_code error;
  fs::create_directories(folder / "logs", error);
  DiagnosticsContext context;
  context.set_log_directory(folder / "logs");
  return write_session_state(context, session_of(n));
}

// The next start, in a copy of the log folder: it finds the run that did not end in order, records
// it once in the crash log and starts a session of its own.
std::expected<void, std::string> start_with(const fs::path& folder, std::uint64_t n) {
  std::string pattern = (fs::temp_directory_path() / "qv-next-start-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string("kein Ordner"));
  const fs::path copy = pattern;
  std::error_code error;
  fs::create_directories(copy / "logs", error);
  fs::copy_file(session_file(folder), copy / "logs" / session_file_name, error);
  DiagnosticsContext context;
  const auto started = init_diagnostics(context, inputs_in(copy));
  std::expected<void, std::string> result;
  if (!started) {
    result = std::unexpected(started.error().message);
  } else if (!context.previous_session_unexpected) {
    result = std::unexpected(std::string("der unterbrochene Lauf blieb unbemerkt"));
  } else {
    const auto lines = text_of(copy / "logs" / "QuenToriva-crash.log");
    const auto entry = lines ? parse_json_strict(std::string_view(*lines).substr(0, lines->find('\n')))
                             : std::expected<Json, std::string>(std::unexpect, "");
    if (!entry || lines->find('\n') + 1 != lines->size() ||
        (*entry)["previousSession"]["lastSeenUnixMs"] != session_start + n) {
      result = std::unexpected(std::string("kein Eintrag des unterbrochenen Laufs"));
    }
  }
  fs::remove_all(copy, error);
  return result;
}

std::expected<std::uint64_t, std::string> read_session(const fs::path& folder) {
  const auto text = text_of(session_file(folder));
  if (!text) return std::unexpected(text.error());
  const auto state = decode_session_state(*text);
  if (!state || state->last_seen_unix_ms < session_start) return std::unexpected(std::string("keine Sitzung von uns"));
  const std::uint64_t n = state->last_seen_unix_ms - session_start;
  if (*state != session_of(n)) return std::unexpected("Sitzung " + std::to_string(n) + " verändert");
  if (const auto started = start_with(folder, n); !started) return std::unexpected(started.error());
  return n;
}

constexpr std::string_view crash_rotated[] = {"QuenToriva-crash.1.log", "QuenToriva-crash.2.log"};
constexpr std::string_view performance_rotated[] = {"logs/QuenToriva-performance.1.log",
                                                    "logs/QuenToriva-performance.2.log"};

constexpr WrittenFile files[] = {
    {"session_file", session_file, write_session, read_session},
    {"crash_log", crash_log_file, write_crash_log, read_crash_log, true, crash_rotated},
    {"performance_log", performance_log_file, write_performance_log, read_performance_log, true, performance_rotated},
};

}  // namespace

std::span<const WrittenFile> diagnostics_written_files() { return files; }

}  // namespace qv::test::crash_safety
