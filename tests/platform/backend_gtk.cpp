// The contract against the GTK desktop under a virtual display: the engine's data in the test's
// folder, pages drawn without GPU compositing.
#include <cstdlib>

#include "contract.hpp"
#include "platform/gtk/test_options.hpp"

namespace qv::contract {

std::string_view backend_name() { return "gtk"; }

void prepare_backend(const std::filesystem::path& folder) {
  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
  platform::gtk::TestOptions options;
  options.software_rendering = true;
  platform::gtk::set_test_options(std::move(options));
}

namespace {
const std::map<std::string_view, std::string_view> known_differences_gtk{
    {"webview_set_size_zero", "refuses only negative and non-finite sizes, so it accepts 0x0"},
    {"add_child_webview_zero_size", "refuses only negative and non-finite bounds, so it makes a 0x0 child"},
    {"webview_exists_main_other_thread", "answers false off the main thread"},
    {"webview_exists_tab_other_thread", "answers false off the main thread"},
    {"window_exists_main_other_thread", "answers false off the main thread"},
    {"webview_url_main_is_its_address_other_thread", "answers none off the main thread"},
    {"webview_url_tab_is_its_address_other_thread", "answers none off the main thread"},
    {"webview_labels_include_main_and_tab_other_thread", "answers an empty list off the main thread"},
};
}  // namespace

const std::map<std::string_view, std::string_view>& known_differences() { return known_differences_gtk; }

}  // namespace qv::contract
