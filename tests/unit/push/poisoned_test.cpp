// What the login and push code does when a holder of one of its locks failed while holding it.
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "push/activation.hpp"
#include "push/context.hpp"
#include "push/login.hpp"
#include "push/push_state.hpp"
#include "push/session.hpp"
#include "push/tray_status.hpp"
#include "support/fake_push_platform.hpp"
#include "support/push_context_fixture.hpp"
#include "support/files.hpp"
#include "support/line_recorder.hpp"

namespace qv {
namespace {

template <class T>
void poison(Guarded<T>& guard) {
  try {
    // The exception leaves the callback while the lock is held, which is what marks the guard as
    // poisoned; change lets it through, so it is caught here to let the test go on.
    guard.change([](T&) { throw std::runtime_error("Halter gescheitert"); });
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(guard.poisoned());
}

using PoisonedTest = test::PushContextFixture;

TEST_F(PoisonedTest, LoginGivesUpWithItsMessages) {
  poison(context->passkey->pending);
  handle_passkey_start(*context);
  // Code and state have valid forms (30 characters, 64 hex digits), so the refusal comes from the
  // lock and not from a format check.
  complete_passkey_login(*context, parse_url("quentoriva-windows://auth/callback?code=" + std::string(30, 'c') +
                                             "&state=" + std::string(64, 'a'))
                                       .value());
  EXPECT_EQ(lines.errors(), (std::vector<std::string>{
                                "QuenToriva Passkey: Der Passkey-Status konnte nicht gesperrt werden.",
                                "QuenToriva Passkey: Der lokale Passkey-Status konnte nicht gelesen werden."}));
  // The start gives up before it opens a browser page, since a login whose pending state cannot be
  // stored could not be completed.
  EXPECT_TRUE(desktop.read(&test::FakePushPlatform::opened).empty());
  EXPECT_EQ(desktop.read(&test::FakePushPlatform::notifications).size(), 2u);
}

TEST_F(PoisonedTest, RegistrationFailsAndActivationCannotReadIt) {
  // Both directions are covered: preparing has to write the pending registration, activating has
  // to read it, and each reports its own message.
  poison(context->push->pending_registration);
  auto prepared = prepare_push_registration(*context);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message, "Der Windows-Push-Status konnte nicht gesperrt werden.");
  auto activated = activate_windows_push(*context, std::string(30, 'c'), std::string(64, 'a'));
  ASSERT_FALSE(activated);
  EXPECT_EQ(activated.error(), "Der Windows-Push-Status konnte nicht gelesen werden.");
}

TEST_F(PoisonedTest, TokenLockReadsAsNoSessionAndTheEndStillRuns) {
  // Token, realtime flag and tray lines are filled in before the lock fails, so that the checks
  // below can see them being cleared.
  auto items = std::make_shared<TrayStatusMenuItems>();
  context->tray_items.change([&](auto& held) { held = items; });
  context->push->session_token.change([](auto& held) { held = "token-0123456789abcdef0123"; });
  context->push->realtime_active = true;
  apply_tray_status(*context, {.mailbox_unread = 2});
  poison(context->push->session_token);

  EXPECT_EQ(current_push_session_token(*context->push), std::nullopt);
  // The token given is the one that was held, but it can no longer be compared. The session is
  // ended all the same: the flag drops, the tray lines return to their defaults and one script
  // runs.
  invalidate_push_session(*context, "token-0123456789abcdef0123");
  EXPECT_FALSE(context->push->realtime_active.load());
  EXPECT_EQ(items->lines.snapshot_or({}), TrayStatusLines{});
  EXPECT_EQ(desktop.read(&test::FakePushPlatform::scripts).size(), 1u);

  // The reset goes on without a token: nothing to revoke.
  handle_push_clear(*context);
  EXPECT_TRUE(wait_tasks_idle(context->tasks, std::chrono::seconds(60)));
  EXPECT_TRUE(lines.errors().empty());
}

TEST_F(PoisonedTest, ChannelIsClosedWithoutUnregisteringWhenOnlyTheRegistrationLockFailed) {
  // The fake records what the channel's functions are asked to do. The lambdas share ownership of
  // it, so it outlives the channel that calls them.
  auto fake = std::make_shared<test::FakePushChannel>();
  auto channel = std::make_shared<PushChannel>();
  channel->remove_received_handler = [fake](std::uint64_t id) -> std::expected<void, Error> {
    fake->removed.push_back(id);
    return {};
  };
  channel->close = [fake]() -> std::expected<void, Error> {
    ++fake->closes;
    return {};
  };
  context->push->wns_channel.change([&](auto& held) { held = channel; });
  // An id is stored, yet the removed list stays empty below: with this lock failed the id cannot
  // be read, so the handler's removal is skipped while the close still runs.
  context->push->wns_receive_registration.change([](auto& held) { held = 5; });
  poison(context->push->wns_receive_registration);
  stop_wns_channel(*context);
  EXPECT_EQ(fake->closes, 1);
  EXPECT_TRUE(fake->removed.empty());

  // With the channel's own lock failed nothing is closed.
  context->push->wns_channel.change([&](auto& held) { held = channel; });
  // The channel was put back just before, so the count staying at 1 shows that the failed lock
  // prevents the close, not an empty slot.
  poison(context->push->wns_channel);
  stop_wns_channel(*context);
  EXPECT_EQ(fake->closes, 1);
}

}  // namespace
}  // namespace qv
