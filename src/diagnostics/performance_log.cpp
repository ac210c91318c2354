/*
 * Carries a performance report from the query of a page address to one line in the performance
 * log. The payload is checked and serialised again, the folder is resolved, and the shared
 * rotating appender writes the line. The page gets no answer from here, since the route passes the
 * outcome only to report_failure.
 */
#include "diagnostics/performance_log.hpp"

#include "base/json.hpp"
#include "base/output.hpp"
#include "diagnostics/crash_log.hpp"
#include "diagnostics/sanitiser.hpp"
#include "shell/app.hpp"
#include "shell/bridge_addresses.hpp"

namespace qv {
namespace {

constexpr std::string_view prefix = "QuenToriva Performance-Log: ";
constexpr LogFolderMessages performance_folder_messages{
    "Das lokale QuenToriva-Logverzeichnis ist nicht verfügbar: ",
    "Das lokale QuenToriva-Logverzeichnis konnte nicht angelegt werden: "};

}  // namespace

// The size check comes before parsing, so the parser sees between 1 and 32768 bytes.
std::expected<std::string, std::string> performance_log_line(std::string_view payload) {
  if (payload.empty() || payload.size() > page_report_limit) {
    return std::unexpected(std::string("Der QuenToriva-Performance-Logeintrag besitzt eine ungültige Größe."));
  }
  auto parsed = parse_json_last_key_wins(payload);
  if (!parsed) return std::unexpected("Der QuenToriva-Performance-Logeintrag enthält kein gültiges JSON: " + parsed.error());
  if (!parsed->is_object()) {
    return std::unexpected(std::string("Der QuenToriva-Performance-Logeintrag muss ein JSON-Objekt sein."));
  }
  // Serialising the parsed object again drops line breaks between its tokens, so a payload spread
  // over several lines still becomes one. The final "\n" marks the record as whole for the tail
  // repair.
  return dump_json(*parsed) + "\n";
}

std::expected<void, std::string> append_performance_entry(const LogFolderInputs& inputs, std::string_view payload) {
  // A refused payload returns here, before the folder is resolved or the log opened.
  const std::string line = QV_TRY(performance_log_line(payload));
  const auto folder = resolve_log_directory(inputs, performance_folder_messages);
  if (!folder) return std::unexpected(folder.error().message);
  return append_log_line(performance_log(), *folder, line);
}

void handle_performance_log(App& app, const Url& url) {
  const auto payload = query_value(url, "payload");
  if (!payload) {
    err_line(std::string(prefix) + "Der Logeintrag fehlt.");
    return;
  }
  const LogFolderInputs inputs =
      app.diagnostics && app.diagnostics->folder_inputs ? *app.diagnostics->folder_inputs : product_log_folder_inputs();
  report_failure(prefix, append_performance_entry(inputs, *payload));
}

}  // namespace qv
