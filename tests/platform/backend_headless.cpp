// The contract against the headless desktop. It needs nothing before init_app.
#include "contract.hpp"
#include "platform/headless/control.hpp"

namespace qv::contract {

std::string_view backend_name() { return "headless"; }

void prepare_backend(const std::filesystem::path&) {}

void activate_last_toast(const std::string& arguments) {
  const auto shown = platform::headless::toasts();
  if (!shown.empty()) (void)platform::headless::activate_toast(shown.back().id, arguments);
}

void set_tray_host(bool present) { platform::headless::set_tray_host(present); }

namespace {
const std::map<std::string_view, std::string_view> known_differences_headless{
};
}  // namespace

const std::map<std::string_view, std::string_view>& known_differences() { return known_differences_headless; }

}  // namespace qv::contract
