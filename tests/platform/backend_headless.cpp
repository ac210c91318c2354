// The contract against the headless desktop. It needs nothing before init_app.
#include <algorithm>

#include "contract.hpp"
#include "platform/headless/control.hpp"

namespace qv::contract {

std::string_view backend_name() { return "headless"; }

void prepare_backend(const std::filesystem::path&) {}

void activate_last_toast(const std::string& arguments) {
  // Only the newest toast is activated, and an empty list makes the call a no-op. The arguments go
  // through as they are: "" stays "".
  const auto shown = platform::headless::toasts();
  if (!shown.empty()) (void)platform::headless::activate_toast(shown.back().id, arguments);
}

bool has_notification_service() { return false; }
void set_notification_service_answers(ServiceAnswers) {}
void replace_notification_service() {}
// Answers false at once instead of waiting for the bound; rows about the service check
// has_notification_service() first.
bool wait_for_notification_calls(const std::string&, std::size_t) { return false; }
std::size_t notification_calls(const std::string&) { return 0; }
std::vector<std::uint32_t> closed_notifications() { return {}; }

// Toasts are numbered in order; without a test's logs a closed one is no longer listed.
std::optional<std::uint64_t> earlier_toast_id(std::size_t back) {
  const auto shown = platform::headless::toasts();
  // The second test keeps the unsigned subtraction from wrapping and from giving id 0: with a last
  // id of 3, back 2 gives id 1 and back 3 gives none.
  if (shown.empty() || shown.back().id <= back) return std::nullopt;
  return shown.back().id - back;
}

void activate_earlier_toast(std::size_t back, const std::string& arguments) {
  if (const auto id = earlier_toast_id(back)) (void)platform::headless::activate_toast(*id, arguments);
}

bool toast_closed_on_desktop(std::size_t back) {
  const auto id = earlier_toast_id(back);
  if (!id) return false;
  const auto shown = platform::headless::toasts();
  const auto found = std::ranges::find(shown, *id, &platform::headless::ShownToast::id);
  // Read once, without waiting. A toast counts as closed when it is listed as closed or not listed
  // at all.
  return found == shown.end() || found->closed;
}

void set_tray_host(bool present) { platform::headless::set_tray_host(present); }

// The label and the text are copied into the task, because on_main can give up waiting while the
// task is still queued.
void post_bridge_message(std::string_view webview, const std::string& text) {
  (void)on_main([webview = std::string(webview), text] {
    const auto posted = platform::headless::simulate_bridge_message(webview, text);
    EXPECT_TRUE(posted) << posted.error();
  });
}

namespace {
const std::map<std::string_view, std::string_view> known_differences_headless{
};
}  // namespace

const std::map<std::string_view, std::string_view>& known_differences() { return known_differences_headless; }

}  // namespace qv::contract
