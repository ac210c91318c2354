/*
 * Checks the values callers pass in and works out where a window opens. The checks return an error
 * for a bad value and nothing for a good one. place_window starts from the requested geometry and,
 * for a window whose state is kept, replaces it with the saved rectangle once fit_to_monitors has
 * moved it onto a present monitor. save_windows writes the file that place_window reads at a later
 * opening. No state is held here between calls.
 */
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

// The isfinite tests are needed for infinity, which would pass the comparison with 0.
std::optional<Error> check_window_size(double width, double height) {
  if (std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0) return std::nullopt;
  return refused("Ungültige Fenstergröße.");
}

// Zero and negative coordinates are accepted, since a monitor left of or above the primary one can
// have them.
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

// The two checks serve only as yes or no here; their own messages are dropped for one that covers
// all four values.
std::optional<Error> check_webview_bounds(const WebViewBounds& bounds) {
  if (check_webview_position(bounds.x, bounds.y) || check_webview_size(bounds.width, bounds.height)) {
    return refused("Die Maße der Webansicht sind ungültig.");
  }
  return std::nullopt;
}

std::optional<Error> check_icon(const RgbaIcon& icon) {
  // Four bytes per pixel: a 32 by 32 icon needs exactly 4096. The sides are bounded first and
  // widened to size_t before they are multiplied.
  if (icon.width == 0 || icon.height == 0 || icon.width > max_icon_side || icon.height > max_icon_side ||
      icon.pixels.size() != std::size_t{icon.width} * std::size_t{icon.height} * 4) {
    return refused("Das Fenstersymbol hat ungültige Maße.");
  }
  return std::nullopt;
}

namespace {

// The whole working area as the desktop tells it, in logical pixels.
WindowArea logical_area(const Monitor& monitor) {
  // Position and size are both divided by the scale: 2880 pixels at scale 1.5 become 1920.
  return {monitor.x / monitor.scale, monitor.y / monitor.scale, monitor.width / monitor.scale,
          monitor.height / monitor.scale};
}

// Length shared by two stretches on one axis. A window from 1800 with length 400 on an area from 0
// to 1920 gives 1920 - 1800 = 120; stretches that are apart or only touch give 0.
double overlap(double from, double length, double area_from, double area_length) {
  return std::max(0.0, std::min(from + length, area_from + area_length) - std::max(from, area_from));
}

}  // namespace

std::optional<SavedWindow> fit_to_monitors(SavedWindow saved, const std::vector<Monitor>& monitors) {
  // Each usable monitor's whole area, which a saved rectangle must meet, and the area it is fitted in.
  std::vector<std::pair<WindowArea, WindowArea>> areas;
  for (const Monitor& monitor : monitors) {
    if (usable(monitor)) areas.emplace_back(logical_area(monitor), window_area(monitor));
  }
  // Without a usable monitor there is nothing to fit to, and the saved values are returned
  // unchanged.
  if (areas.empty()) return saved;
  // Without a position only the size is known: it is fitted to the primary monitor.
  const WindowArea* best = &areas.front().second;
  if (saved.x && saved.y) {
    double best_overlap = 0;
    best = nullptr;
    for (const auto& [whole, inner] : areas) {
      const double met = overlap(*saved.x, saved.width, whole.x, whole.width) *
                         overlap(*saved.y, saved.height, whole.y, whole.height);
      // Strictly greater, so a rectangle that only touches a monitor does not count, and on a tie
      // the earlier monitor is kept.
      if (met > best_overlap) {
        best_overlap = met;
        best = &inner;
      }
    }
    // The saved place lies on no present monitor; place_window then keeps the requested geometry.
    if (!best) return std::nullopt;
  }
  // The size is reduced before the position is clamped, because std::clamp needs an upper bound
  // not below the lower one. In an area from 0 to 1920, a window 800 wide saved at 1500 moves to
  // 1920 - 800 = 1120.
  saved.width = std::min(saved.width, best->width);
  saved.height = std::min(saved.height, best->height);
  if (saved.x && saved.y) {
    saved.x = std::clamp(*saved.x, best->x, best->x + best->width - saved.width);
    saved.y = std::clamp(*saved.y, best->y, best->y + best->height - saved.height);
  }
  return saved;
}

Placement place_window(const WindowSpec& spec, const std::optional<Monitor>& monitor,
                       const StatePersistence& persistence, const std::vector<Monitor>& monitors) {
  Placement place{spec.width, spec.height, spec.x, spec.y, false, spec.centered};
  // Centring overrides a requested position.
  if (spec.centered) place.x = place.y = std::nullopt;
  if (spec.prevent_overflow && monitor && usable(*monitor)) {
    place.width = std::min(place.width, monitor->width / monitor->scale);
    place.height = std::min(place.height, monitor->height / monitor->scale);
  }
  if (persistence.keeps(spec.label)) {
    const SavedWindows saved = read_saved_windows(*persistence.file);
    const auto found = saved.find(spec.label);
    if (const auto fitted = found == saved.end() ? std::nullopt : fit_to_monitors(found->second, monitors)) {
      place.width = fitted->width;
      place.height = fitted->height;
      // A saved entry without a position also clears the requested one.
      place.x = fitted->x;
      place.y = fitted->y;
      place.maximized = fitted->maximized;
      // A restored position would be lost if the window were still centred; an entry with only a
      // size leaves centring as requested.
      if (place.x && place.y) place.centered = false;
    }
  }
  return place;
}

void save_windows(const StatePersistence& persistence, const SavedWindows& kept, std::string_view prefix) {
  if (!persistence.file || kept.empty()) return;
  // The present entries are merged into the file's content, so windows that were not open this
  // time keep their saved state.
  SavedWindows all = read_saved_windows(*persistence.file);
  for (const auto& [label, window] : kept) all[label] = window;
  report_failure(prefix, write_saved_windows(*persistence.file, all));
}

}  // namespace qv::platform::front
