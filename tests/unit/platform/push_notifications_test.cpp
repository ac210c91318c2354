// The headless desktop's notifications and push channels: what the driver sees, and every step of
// a channel able to fail or to stall until the test lets it go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/event_loop.hpp"
#include "platform/notifications.hpp"
#include "platform/push_channel.hpp"
#include "unit/platform/headless_fixture.hpp"

namespace {

using namespace std::chrono_literals;
namespace headless = qv::platform::headless;
namespace platform = qv::platform;
using qv::ErrorKind;

// An upper limit for waits that normally end much sooner; it is reached only when something hangs.
constexpr auto bound = 30s;
// The host the product names for push channels.
constexpr std::string_view push_host = "push.example";

// Starts each test with the app initialised, a push host named and a package identity set. The
// identity is required: without it a channel request ends in not_found.
struct PushDesktop : qv::test::HeadlessDesktop {
  void SetUp() override {
    HeadlessDesktop::SetUp();
    platform::Product product;
    product.push_channel_host = push_host;
    ASSERT_TRUE(platform::init_app(product).has_value());
    headless::set_package_app_user_model_id("QuenToriva.App_abc!App");
  }

  // Runs the request and the wait, the two steps that lead to a channel. It uses EXPECT because
  // the ASSERT macros return without a value and so do not compile in a function that returns one;
  // on failure the caller gets an empty channel.
  static platform::PushChannel open_channel() {
    const auto request = platform::request_push_channel();
    EXPECT_TRUE(request.has_value());
    const auto channel = request ? platform::push_channel_wait(*request) : std::unexpected(qv::Error{});
    EXPECT_TRUE(channel.has_value());
    return channel.value_or(platform::PushChannel{});
  }
};

TEST_F(PushDesktop, NotificationsAreKeptWithTitleAndBodyFromAnyThreadAndCanFail) {
  ASSERT_TRUE(platform::show_notification("Titel", "Erste Zeile\nzweite").has_value());
  // Joined at once, so the second notification is stored before the failure is switched on and the
  // order in the list is fixed.
  std::thread([] { EXPECT_TRUE(platform::show_notification("Anderer Faden", "").has_value()); }).join();
  headless::set_failure("show_notification", "Kein Benachrichtigungsdienst.");
  const auto failed = platform::show_notification("Nicht gezeigt", "x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ErrorKind::other);
  // The failed notification is missing from the list, which holds just what was shown.
  EXPECT_EQ(headless::notifications(),
            (std::vector<headless::ShownNotification>{{"Titel", "Erste Zeile\nzweite"}, {"Anderer Faden", ""}}));
}

TEST_F(PushDesktop, AChannelDeliversToItsHandlersOnAThreadOfItsOwnUntilRemovedOrClosed) {
  const platform::PushChannel channel = open_channel();
  const auto uri = platform::push_channel_uri(channel);
  ASSERT_TRUE(uri.has_value());
  EXPECT_TRUE(uri->starts_with("https://" + std::string(push_host) + "/channel/")) << *uri;

  std::atomic<int> calls{0};
  // Atomic because the handler writes it on another thread; the same goes for the counter.
  std::atomic<bool> on_caller_thread{false};
  const auto caller = std::this_thread::get_id();
  const auto registration = platform::push_channel_add_received_handler(channel, [&] {
    ++calls;
    if (std::this_thread::get_id() == caller) on_caller_thread = true;
  });
  ASSERT_TRUE(registration.has_value());
  // The return value is the number of handlers reached. The counter is read right after it without
  // waiting, so the delivery must not return before the handler has run.
  EXPECT_EQ(headless::deliver_push_notification(channel.id), 1u);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(on_caller_thread);

  ASSERT_TRUE(platform::push_channel_remove_received_handler(channel, *registration).has_value());
  EXPECT_EQ(headless::deliver_push_notification(channel.id), 0u);
  // A registration is good for one removal; the second attempt finds nothing.
  EXPECT_EQ(platform::push_channel_remove_received_handler(channel, *registration).error().kind, ErrorKind::not_found);

  // This handler is left registered on purpose, so that the zero after closing comes from the
  // close and not from a missing handler. The counter staying at 1 shows that it did not run.
  ASSERT_TRUE(platform::push_channel_add_received_handler(channel, [&] { ++calls; }).has_value());
  ASSERT_TRUE(platform::push_channel_close(channel).has_value());
  EXPECT_EQ(headless::deliver_push_notification(channel.id), 0u);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(platform::push_channel_uri(channel).error().kind, ErrorKind::not_found);
  // A closed channel stays in the driver's list with its address, although push_channel_uri no
  // longer finds it.
  const auto channels = headless::push_channels();
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_TRUE(channels[0].closed);
  EXPECT_EQ(channels[0].uri, *uri);
}

TEST_F(PushDesktop, WithoutPackageIdentityThereIsNoChannel) {
  headless::set_package_app_user_model_id(std::nullopt);
  const auto request = platform::request_push_channel();
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(request.error().kind, ErrorKind::not_found);
  EXPECT_TRUE(headless::push_channels().empty());
}

// The first wait uses the request up, so a second one reports not_found instead of handing out the
// channel again.
TEST_F(PushDesktop, ARequestIsAwaitedOnce) {
  const auto request = platform::request_push_channel();
  ASSERT_TRUE(request.has_value());
  ASSERT_TRUE(platform::push_channel_wait(*request).has_value());
  EXPECT_EQ(platform::push_channel_wait(*request).error().kind, ErrorKind::not_found);
}

// Goes through the whole sequence once per step with just that step failing. A test that needs a
// certain failure can then rely on the switch.
TEST_F(PushDesktop, EveryStepCanBeSwitchedToFail) {
  const char* steps[] = {"request_push_channel", "push_channel_wait", "push_channel_uri",
                         "push_channel_add_received_handler", "push_channel_remove_received_handler",
                         "push_channel_close"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    headless::set_failure(step, "Abgeschaltet.");
    bool failed = false;
    const auto request = platform::request_push_channel();
    // A failed request passes its error on, so the wait is not called without a request.
    const auto channel = request ? platform::push_channel_wait(*request) : std::unexpected(request.error());
    if (!channel) {
      failed = true;
    } else {
      const auto uri = platform::push_channel_uri(*channel);
      const auto added = platform::push_channel_add_received_handler(*channel, [] {});
      // Removal needs a registration. Without one the error of the adding step stands in, and the
      // channel is still closed afterwards.
      const auto removed = added ? platform::push_channel_remove_received_handler(*channel, *added)
                                 : std::expected<void, qv::Error>(std::unexpected(added.error()));
      const auto closed = platform::push_channel_close(*channel);
      failed = !uri || !added || !removed || !closed;
    }
    EXPECT_TRUE(failed);
    // Some failure in the sequence is not enough: the last record of the named step must itself be
    // marked as failed.
    const auto records = headless::records_of(step);
    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(records.back().failed);
    // Without this, a request switched off in the first round would fail in the later ones too,
    // and the steps behind it would not be reached.
    headless::clear_failure(step);
  }
}

TEST_F(PushDesktop, AHeldWaitStallsUntilReleased) {
  headless::hold_push_step("push_channel_wait", true);
  // Runs on a thread of its own, since the held wait would otherwise block the test that has to
  // release it.
  auto made = std::async(std::launch::async, [] {
    const auto request = platform::request_push_channel();
    return request && platform::push_channel_wait(*request).has_value();
  });
  // Makes sure the other thread has arrived at the step. Without it, the empty list below could
  // just mean that the thread had not started.
  ASSERT_TRUE(headless::wait_for_held_push_step("push_channel_wait", bound));
  EXPECT_TRUE(headless::push_channels().empty()) << "the channel was made while held";
  headless::release_push_step("push_channel_wait");
  ASSERT_EQ(made.wait_for(bound), std::future_status::ready);
  EXPECT_TRUE(made.get());
  // The channel comes into being when the wait completes; the request alone did not add it to the
  // list.
  EXPECT_EQ(headless::push_channels().size(), 1u);
}

TEST_F(PushDesktop, AResetLetsAHeldCallerGo) {
  headless::hold_push_step("request_push_channel", true);
  // The result is dropped because the test asks only whether the caller gets free, not what it is
  // told.
  auto asked = std::async(std::launch::async, [] { (void)platform::request_push_channel(); });
  ASSERT_TRUE(headless::wait_for_held_push_step("request_push_channel", bound));
  headless::reset();
  // A future from std::async waits for its thread when destroyed, so a caller that stayed held
  // would also block the end of this test.
  EXPECT_EQ(asked.wait_for(bound), std::future_status::ready);
}

}  // namespace
