/*
 * Turns the map of window records into a JSON object keyed by window label and back. Reading is
 * lenient: a file that cannot be used gives an empty map, and a bad entry drops out without
 * costing its neighbours. Writing replaces the whole file, so labels absent from the given map are
 * lost.
 */
#include "platform/window_state_file.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "base/file_read.hpp"
#include "base/file_write.hpp"
#include "base/json.hpp"

namespace qv::platform {
namespace {

// A missing key, a non-number and a non-finite number all give nullopt, so callers test one thing.
std::optional<double> finite(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

}  // namespace

SavedWindows read_saved_windows(const std::filesystem::path& file) {
  SavedWindows windows;
  const auto text = read_regular_file(file);
  if (!text) return windows;
  const auto parsed = parse_json_strict(*text);
  if (!parsed || !parsed->is_object()) return windows;
  for (const auto& [label, entry] : parsed->items()) {
    if (!entry.is_object()) continue;
    const auto width = finite(entry, "width");
    const auto height = finite(entry, "height");
    if (!width || !height || *width <= 0 || *height <= 0) continue;
    // Position is optional per axis: with width 800, height 600, x "12" and y 40 the window is
    // kept with y alone, whereas height 0 drops the entry above.
    SavedWindow window{*width, *height, finite(entry, "x"), finite(entry, "y"), false};
    if (const auto maximized = entry.find("maximized"); maximized != entry.end() && maximized->is_boolean()) {
      window.maximized = maximized->get<bool>();
    }
    windows.emplace(label, window);
  }
  return windows;
}

std::expected<void, std::string> write_saved_windows(const std::filesystem::path& file, const SavedWindows& windows,
                                                     const SavedWindowsWriteOptions& options) {
  // Starts as an object so that an empty map still writes one, which the reader's is_object check
  // accepts.
  Json document = Json::object();
  for (const auto& [label, window] : windows) {
    Json entry = {{"width", window.width}, {"height", window.height}, {"maximized", window.maximized}};
    if (window.x) entry["x"] = *window.x;
    if (window.y) entry["y"] = *window.y;
    document[label] = std::move(entry);
  }
  if (auto replaced = replace_file(file, dump_json(document), {.mode = 0600, .sync = options.sync}); !replaced) {
    return std::unexpected("Fensterzustand konnte nicht gesichert werden: " + replaced.error().message);
  }
  return {};
}

}  // namespace qv::platform
