// A fresh headless desktop for each test, with the test's thread as the main thread.
#pragma once

#include <gtest/gtest.h>

#include "platform/headless/control.hpp"
#include "platform/event_loop.hpp"

namespace qv::test {

struct HeadlessDesktop : ::testing::Test {
  void SetUp() override {
    platform::headless::reset();
    ASSERT_TRUE(platform::init_app().has_value());
  }
  void TearDown() override { platform::headless::reset(); }
};

}  // namespace qv::test
