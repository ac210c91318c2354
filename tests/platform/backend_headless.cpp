// The contract against the headless desktop. It needs nothing before init_app.
#include "contract.hpp"

namespace qv::contract {

std::string_view backend_name() { return "headless"; }

void prepare_backend(const std::filesystem::path&) {}

namespace {
const std::map<std::string_view, std::string_view> known_differences_headless{
    {"webview_set_size_negative_and_nan", "accepts the size unchecked and keeps it as the bounds"},
    {"webview_set_size_zero", "accepts the size unchecked"},
    {"webview_set_position_infinite", "accepts the position unchecked"},
    {"webview_set_position_nan", "accepts the position unchecked"},
    {"window_set_size_zero", "refuses only negative and non-finite sizes, so it accepts 0x0"},
    {"window_set_icon_5000x1", "accepts an icon of any size whose pixel span fits"},
    {"add_child_webview_nan_width", "makes the child web view with its bounds unchecked"},
    {"add_child_webview_negative_height", "makes the child web view with its bounds unchecked"},
    {"add_child_webview_zero_size", "makes the child web view with its bounds unchecked"},
    {"add_child_webview_infinite_position", "makes the child web view with its bounds unchecked"},
    {"window_focus_reports_focus_changes",
     "window_focus moves the focus without telling the window event handler (only the driver's simulate_focus does)"},
};
}  // namespace

const std::map<std::string_view, std::string_view>& known_differences() { return known_differences_headless; }

}  // namespace qv::contract
