#include "platform/front/contract.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/output.hpp"

namespace qv::platform::front {

Error wrong_thread(std::string_view operation) { return {ErrorKind::wrong_thread, not_on_main_thread(operation)}; }
Error missing_window(std::string_view label) { return {ErrorKind::not_found, no_window(label)}; }
Error missing_webview(std::string_view label) { return {ErrorKind::not_found, no_webview(label)}; }
Error refused(std::string message) { return {ErrorKind::invalid_argument, std::move(message)}; }

std::optional<Error> check_window_size(double width, double height) {
  if (std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0) return std::nullopt;
  return refused("Ungültige Fenstergröße.");
}

std::optional<Error> check_window_position(double x, double y) {
  if (std::isfinite(x) && std::isfinite(y)) return std::nullopt;
  return refused("Ungültige Fensterposition.");
}

std::optional<Error> check_webview_size(double width, double height) {
  if (std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0) return std::nullopt;
  return refused("Ungültige Größe der Webansicht.");
}

std::optional<Error> check_webview_position(double x, double y) {
  if (std::isfinite(x) && std::isfinite(y)) return std::nullopt;
  return refused("Ungültige Position der Webansicht.");
}

std::optional<Error> check_webview_bounds(const WebViewBounds& bounds) {
  if (check_webview_position(bounds.x, bounds.y) || check_webview_size(bounds.width, bounds.height)) {
    return refused("Die Maße der Webansicht sind ungültig.");
  }
  return std::nullopt;
}

std::optional<Error> check_icon(const RgbaIcon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.width > max_icon_side || icon.height > max_icon_side ||
      icon.pixels.size() != std::size_t{icon.width} * std::size_t{icon.height} * 4) {
    return refused("Das Fenstersymbol hat ungültige Maße.");
  }
  return std::nullopt;
}

Placement place_window(const WindowSpec& spec, const std::optional<Monitor>& monitor,
                       const StatePersistence& persistence) {
  Placement place{spec.width, spec.height, spec.x, spec.y, false, spec.centered};
  if (spec.centered) place.x = place.y = std::nullopt;
  if (spec.prevent_overflow && monitor && usable(*monitor)) {
    place.width = std::min(place.width, monitor->width / monitor->scale);
    place.height = std::min(place.height, monitor->height / monitor->scale);
  }
  if (persistence.keeps(spec.label)) {
    const SavedWindows saved = read_saved_windows(*persistence.file);
    if (const auto found = saved.find(spec.label); found != saved.end()) {
      place.width = found->second.width;
      place.height = found->second.height;
      place.x = found->second.x;
      place.y = found->second.y;
      place.maximized = found->second.maximized;
      if (place.x && place.y) place.centered = false;
    }
  }
  return place;
}

void save_windows(const StatePersistence& persistence, const SavedWindows& kept) {
  if (!persistence.file || kept.empty()) return;
  SavedWindows all = read_saved_windows(*persistence.file);
  for (const auto& [label, window] : kept) all[label] = window;
  report_failure("QuenToriva: ", write_saved_windows(*persistence.file, all));
}

}  // namespace qv::platform::front
