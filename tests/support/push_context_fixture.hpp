// A push context on the in-memory desktop, a settings store in a temporary folder, the offline
// service and a clock that moves only when told; the output lines are recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "push/context.hpp"
#include "shell/settings_store.hpp"
#include "support/fake_push_platform.hpp"
#include "support/files.hpp"
#include "support/line_recorder.hpp"
#include "support/manual_clock.hpp"

namespace qv::test {

struct PushContextFixture : ::testing::Test {
  TempDir temp;
  SettingsStore settings{temp.path};
  FakePushPlatform desktop;
  ManualClock clock;
  LineRecorder lines;
  std::shared_ptr<PushContext> context = make_context();

  // A new context on `settings`, the offline service and `clock`.
  std::shared_ptr<PushContext> make_context();
  // Waits (a minute at most) until no push task runs.
  void TearDown() override;
};

}  // namespace qv::test
