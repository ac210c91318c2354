// An assembled application on the headless desktop, with captured output lines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/push_wiring.hpp"
#include "app/routes.hpp"
#include "base/clock.hpp"
#include "base/output.hpp"
#include "build_settings.hpp"
#include "config/app_context.hpp"
#include "platform/event_loop.hpp"
#include "platform/headless/control.hpp"
#include "shell/app.hpp"
#include "shell/settings_store.hpp"
#include "support/files.hpp"
#include "support/shell_navigations.hpp"

namespace qv::test {

namespace headless = qv::platform::headless;

struct AppFixture : testing::Test {
  TempDir dir;
  ApplicationContext context = build_app_context(embedded_starter_assets());
  App app;
  std::latch first_poll_cycle{1};  // the set-up's polling loop ended its first cycle
  std::vector<std::pair<OutputStream, std::string>> lines;

  void SetUp() override {
    headless::reset();
    ASSERT_TRUE(platform::init_app().has_value());
    open_settings_store(app.settings, dir.path);
    app.context = &context;
    app.arguments = {"/opt/quentoriva/quentoriva-windows"};
    app.bridge_secret = "00112233445566778899aabbccddeeff";
    app.routes = bridge_route_table();
    // The service's calls go to a closed port on this machine, never to the network.
    PushContextOptions push;
    push.service.connect_to = {std::string(build::service_host) + ":443:127.0.0.1:9"};
    // The set-up's polling loop runs its first cycle (no session yet) and then waits for the stop.
    push.polling.interval = std::chrono::hours(24);
    push.polling.sleep = [this](std::chrono::nanoseconds duration, std::stop_token stop) {
      if (!first_poll_cycle.try_wait()) first_poll_cycle.count_down();
      return steady_clock_source().wait_for(duration, stop);
    };
    ASSERT_TRUE(assemble_push(app, std::move(push)).has_value());
    set_line_sink([this](OutputStream s, std::string_view l) { lines.emplace_back(s, std::string(l)); });
  }
  void TearDown() override {
    stop_push(app);
    set_line_sink({});
    headless::reset();
    navigation_log = {};
  }

  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& [stream, line] : lines) {
      if (stream == OutputStream::err) out.push_back(line);
    }
    return out;
  }

  // Navigations before this point no longer count for shell_navigations.
  void forget_navigations() { navigation_log.forget(); }
  // Addresses the shell navigated the web view to since the last forget_navigations, in order.
  std::vector<std::string> shell_navigations(std::string_view webview) const { return navigation_log.of(webview); }

 private:
  ShellNavigationLog navigation_log;

 public:
};

inline std::string service(std::string_view path) {
  return "https://" + std::string(build::service_host) + std::string(path);
}

}  // namespace qv::test
