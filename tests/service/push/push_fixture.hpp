// The push code against the local stand-in over real TLS: a context whose clients trust the test CA
// and reach the stand-in for the service host and the foreign host, an in-memory desktop, a clock
// that moves only when told, and every output line.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/url.hpp"
#include "build_settings.hpp"
#include "push/context.hpp"
#include "push/push_state.hpp"
#include "service/standin/standin.hpp"
#include "support/fake_push_platform.hpp"
#include "support/files.hpp"
#include "support/line_recorder.hpp"
#include "support/manual_clock.hpp"

namespace qv {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

inline const std::string service_host(build::service_host);

inline Url parsed(const std::string& text) {
  auto url = parse_url(text);
  EXPECT_TRUE(url) << text;
  return url.value_or(Url{});
}

struct PushServiceTest : ::testing::Test {
  test::TempDir temp;
  test::StandIn standin{temp.path};
  SettingsStore settings{temp.path};
  test::FakePushPlatform desktop;
  test::ManualClock clock;
  test::LineRecorder lines;
  std::shared_ptr<TrayStatusMenuItems> tray_items = std::make_shared<TrayStatusMenuItems>();
  std::shared_ptr<PushContext> context;  // after everything it uses: its tasks end first

  void SetUp() override {
    test::write_file(ca_file(), standin.ca.certificate_pem);
    context = make_context(options());
  }
  void TearDown() override {
    // Held answers go, so that no task waits for the server.
    for (const std::string_view endpoint : test::rest_endpoints) {
      for (int i = 0; i < 8; ++i) rest().release(endpoint);
    }
    if (context) stop_tasks(context->tasks);
  }

  std::filesystem::path ca_file() const { return temp.path / "test-ca.pem"; }
  test::ServiceRest& rest() { return *standin.rest; }

  PushServiceOptions options() const {
    return {.extra_ca_file = ca_file().string(),
            .connect_to = {standin.https->connect_to(service_host), standin.https->connect_to(test::foreign_host)}};
  }
  std::shared_ptr<PushContext> make_context(PushServiceOptions service) {
    auto made = new_push_context(desktop.platform(), settings, {.service = std::move(service), .clock = clock.clock()});
    EXPECT_TRUE(made) << made.error().message;
    auto result = made.value_or(nullptr);
    if (result) result->tray_items.change([&](auto& held) { held = tray_items; });
    return result;
  }

  // Waits (generously) until every task of the context has ended.
  void settle() { ASSERT_TRUE(wait_tasks_idle(context->tasks, 60s)) << "tasks still running"; }

  std::optional<std::string> token() { return current_push_session_token(*context->push); }
  void hold_session(std::string token) {
    context->push->session_token.change([&](auto& held) { held = std::move(token); });
  }
  TrayStatusLines tray_lines() { return tray_items->lines.snapshot_or({}); }
  std::vector<test::FakePushPlatform::Notification> notifications() {
    return desktop.read(&test::FakePushPlatform::notifications);
  }
  std::vector<std::string> scripts() { return desktop.read(&test::FakePushPlatform::scripts); }
};

// The body of a recorded call as ordered JSON, so that key order can be compared.
inline nlohmann::ordered_json body_of(const test::RestCall& call) {
  return nlohmann::ordered_json::parse(call.body, nullptr, false);
}

inline std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

}  // namespace qv
