/*
 * Builds the push context from the fixture's own desktop, settings and manual clock, and fails the
 * test if push tasks still run after 60 seconds.
 */
#include "support/push_context_fixture.hpp"

#include <chrono>

namespace qv::test {

std::shared_ptr<PushContext> PushContextFixture::make_context() {
  return new_push_context(desktop.platform(), settings, {.service = offline_push_service(), .clock = clock.clock()})
      .value();
}

void PushContextFixture::TearDown() { EXPECT_TRUE(wait_tasks_idle(context->tasks, std::chrono::seconds(60))); }

}  // namespace qv::test
