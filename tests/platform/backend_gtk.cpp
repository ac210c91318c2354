// The contract against the GTK desktop under a virtual display: the engine's data in the test's
// folder, pages drawn without GPU compositing.
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "base/json.hpp"
#include "contract.hpp"
#include "platform/gtk/notification_service.hpp"
#include "platform/gtk/test_options.hpp"
#include "platform/webviews.hpp"
#include "support/dbus/fake_notifications.hpp"
#include "support/dbus/fake_tray_host.hpp"
#include "support/x11/window_manager.hpp"
#include "support/wait.hpp"

namespace qv::contract {

std::string_view backend_name() { return "gtk"; }

namespace {
// How long the backend waits for the service: short, so that a silent service costs little; far
// above what the double takes when it answers.
constexpr auto notification_timeout = std::chrono::milliseconds(3000);
constexpr auto slow_answer = std::chrono::milliseconds(300);

// The desktop's notification service on the private session bus, for the whole run (replaced when a
// row asks); it shows buttons and reads markup.
std::unique_ptr<test::FakeNotificationService>& service_slot() {
  static std::unique_ptr<test::FakeNotificationService> service;
  return service;
}
test::FakeNotificationService& notification_service() {
  auto& service = service_slot();
  if (!service) {
    service = std::make_unique<test::FakeNotificationService>(std::vector<std::string>{"body", "body-markup", "actions"});
  }
  return *service;
}
// The desktop's tray host on the private session bus, for the whole run.
test::FakeTrayHost& tray_host() {
  static const auto host = std::make_unique<test::FakeTrayHost>();
  return *host;
}
}  // namespace

void post_bridge_message(std::string_view webview, const std::string& text) {
  // From the page's world: only the channel script's world has the channel.
  const std::string script = "document.dispatchEvent(new CustomEvent(" + dump_json(Json(std::string(contract_post_event))) +
                             ", { detail: " + dump_json(Json(text)) + " }));";
  EXPECT_EQ(on_main([webview = std::string(webview), script] {
              return platform::evaluate_script(webview, script).has_value();
            }),
            true);
}

void prepare_backend(const std::filesystem::path& folder) {
  ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
  platform::gtk::TestOptions options;
  options.software_rendering = true;
  options.notification_timeout = notification_timeout;
  platform::gtk::set_test_options(std::move(options));
  if (!notification_service().ready()) std::fprintf(stderr, "The fake notification service did not start.\n");
  if (!tray_host().start_watcher()) std::fprintf(stderr, "The fake tray host did not start.\n");
  // Windows are managed as on a user's desktop: by a window manager, later than asked.
  static const auto manager = std::make_unique<test::WindowManager>(folder / "window-manager");
  if (!manager->ready()) std::fprintf(stderr, "openbox does not manage the display: %s\n", manager->output().c_str());
}

void set_tray_host(bool present) {
  if (present) {
    (void)tray_host().start_watcher();
  } else {
    tray_host().stop_watcher();
  }
}

void activate_last_toast(const std::string& arguments) {
  const auto shown = notification_service().received();
  if (!shown.empty()) notification_service().invoke_action(shown.back().id, arguments.empty() ? "default" : arguments);
}

bool has_notification_service() { return true; }

void set_notification_service_answers(ServiceAnswers answers) {
  switch (answers) {
    case ServiceAnswers::at_once:
      return notification_service().set_answering(test::Answering::at_once);
    case ServiceAnswers::slow:
      return notification_service().set_answering(test::Answering::slow, slow_answer);
    case ServiceAnswers::never:
      return notification_service().set_answering(test::Answering::never);
  }
}

void replace_notification_service() {
  service_slot().reset();
  if (!notification_service().ready()) std::fprintf(stderr, "The fake notification service did not start.\n");
}

bool wait_for_notification_calls(const std::string& method, std::size_t count) {
  return notification_service().wait_for_calls(method, count, bound);
}

std::size_t notification_calls(const std::string& method) { return notification_service().calls(method); }

std::vector<std::uint32_t> closed_notifications() { return notification_service().closed(); }

void activate_earlier_toast(std::size_t back, const std::string& arguments) {
  const auto shown = notification_service().received();
  if (back < shown.size()) {
    notification_service().invoke_action(shown[shown.size() - 1 - back].id, arguments.empty() ? "default" : arguments);
  }
}

bool toast_closed_on_desktop(std::size_t back) {
  const auto shown = notification_service().received();
  if (back >= shown.size()) return false;
  const std::uint32_t id = shown[shown.size() - 1 - back].id;
  return qv::test::eventually("the toast closed on the desktop", [&] {
    const auto closed = notification_service().closed();
    return std::ranges::find(closed, id) != closed.end();
  }, bound);
}


namespace {
const std::map<std::string_view, std::string_view> known_differences_gtk{
};
}  // namespace

const std::map<std::string_view, std::string_view>& known_differences() { return known_differences_gtk; }

}  // namespace qv::contract
