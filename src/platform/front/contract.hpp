// The platform contract's rules, kept in one place: argument limits, the errors for the thread
// rule and for unknown labels (their messages in platform/messages.hpp), and window-state restore
// and save.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/backend.hpp"
#include "platform/messages.hpp"
#include "platform/monitors.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "platform/window_state_file.hpp"

namespace qv::platform::front {

// The largest icon side the toolkit takes.
inline constexpr std::uint32_t max_icon_side = 4096;

// The same as errors of their kind (wrong_thread, not_found, invalid_argument).
Error wrong_thread(std::string_view operation);
Error missing_window(std::string_view label);
Error missing_webview(std::string_view label);
Error refused(std::string message);

// Each gives the reason a value is refused (invalid_argument), or none.
std::optional<Error> check_window_size(double width, double height);  // finite, above zero
std::optional<Error> check_window_position(double x, double y);       // finite
std::optional<Error> check_webview_size(double width, double height);  // finite, above zero
std::optional<Error> check_webview_position(double x, double y);       // finite
std::optional<Error> check_webview_bounds(const WebViewBounds& bounds);
std::optional<Error> check_icon(const RgbaIcon& icon);  // 1..max_icon_side, pixels match

// Where persist_window_state keeps windows.
struct StatePersistence {
  std::optional<std::filesystem::path> file;
  std::function<bool(std::string_view)> keep;
  bool keeps(std::string_view label) const { return file && keep && keep(label); }
};

// A saved rectangle is used only where it meets a usable monitor's working area (`monitors`; when
// none is known it is used as saved): its size clamped to that monitor's window_area and moved as
// far as needed to lie in it (so inside the margins where the desktop tells no working area). A
// saved rectangle that meets none gives way to the placement `spec` asks for.
Placement place_window(const WindowSpec& spec, const std::optional<Monitor>& monitor,
                       const StatePersistence& persistence, const std::vector<Monitor>& monitors = {});

// The saved window fitted to the monitors as place_window fits it; none when it meets none.
std::optional<SavedWindow> fit_to_monitors(SavedWindow saved, const std::vector<Monitor>& monitors);

// Merges `kept` into the file; a failure is written to the error output behind `prefix`.
void save_windows(const StatePersistence& persistence, const SavedWindows& kept, std::string_view prefix);

}  // namespace qv::platform::front
