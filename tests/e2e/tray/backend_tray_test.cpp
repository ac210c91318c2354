// The GTK backend's tray on its own, in this process, on a private session bus with a fake tray
// host: the icon's bytes, the menu's properties, text changes from another thread, which menu events
// and icon requests reach the handlers, a text change once the loop has ended, hostile menu requests,
// and a watcher that refuses the first registration. One tray per process: each test runs alone.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/output.hpp"
#include "config/app_config.hpp"
#include "platform/event_loop.hpp"
#include "platform/tray.hpp"
#include "support/dbus/fake_tray_host.hpp"

namespace platform = qv::platform;
using namespace std::chrono_literals;

namespace {

constexpr auto bound = 30s;

struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;  // "menu:<id>" or "icon:<button>", in order, each on the main thread

  void add(std::string event) {
    EXPECT_TRUE(platform::is_main_thread());
    {
      std::lock_guard held(mutex);
      events.push_back(std::move(event));
    }
    changed.notify_all();
  }
  bool wait_for(std::size_t count) {
    std::unique_lock held(mutex);
    return changed.wait_for(held, bound, [&] { return events.size() >= count; });
  }
  std::vector<std::string> all() {
    std::lock_guard held(mutex);
    return events;
  }
};

TEST(GtkTray, TheHostSeesTheItemAndItsMenuAndDrivesTheHandlers) {
  qv::test::FakeTrayHost host;
  ASSERT_TRUE(host.start_watcher());
  ASSERT_TRUE(platform::init_app(qv::desktop_product()));

  Seen seen;
  std::vector<std::uint8_t> pixels(2 * 1 * 4);
  pixels = {1, 2, 3, 4, 250, 251, 252, 253};  // two RGBA pixels
  platform::TraySpec spec;
  spec.icon = {pixels, 2, 1};
  spec.tooltip = "Probe";
  spec.menu = {{"info", "Info", false, false},
               {"", "", true, true},
               {"learn", "Lern_en", true, false},
               {"mail", "Postfach", true, false}};
  spec.on_menu_event = [&](std::string_view id) { seen.add("menu:" + std::string(id)); };
  spec.on_icon_event = [&](const platform::TrayIconEvent& event) {
    EXPECT_EQ(event.kind, platform::TrayIconEvent::Kind::click);
    EXPECT_EQ(event.state, platform::TrayIconEvent::ButtonState::up);
    seen.add("icon:" + std::to_string(int(event.button)));
  };
  ASSERT_TRUE(platform::create_tray(std::move(spec)));

  std::optional<qv::test::TrayItemView> item;
  std::optional<std::vector<qv::test::TrayMenuItemView>> before, after;
  std::thread driver([&] {
    if (host.wait_for_registrations(1, bound)) {
      item = host.read_item();
      before = host.read_menu();
      // From this thread: queued to the main thread, announced to the host.
      EXPECT_TRUE(platform::tray_set_text("mail", "Postfach · 2 ungelesen"));
      EXPECT_TRUE(host.wait_for_label_update("4=Postfach · 2 ungelesen", bound));
      after = host.read_menu();
      // A disabled entry and a separator reach nobody; an enabled one and the icon do.
      EXPECT_TRUE(host.click(1));
      EXPECT_TRUE(host.click(2));
      EXPECT_TRUE(host.click(4));
      EXPECT_TRUE(host.activate());
      EXPECT_TRUE(seen.wait_for(2));
    }
    platform::exit_app(0);
  });
  EXPECT_EQ(platform::run_event_loop(), 0);
  driver.join();

  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->tooltip, "Probe");
  EXPECT_FALSE(item->item_is_menu);
  EXPECT_EQ(item->icon_width, 2);
  EXPECT_EQ(item->icon_height, 1);
  // ARGB32 with each pixel's bytes in network order.
  EXPECT_EQ(item->icon_argb, (std::vector<std::uint8_t>{4, 1, 2, 3, 253, 250, 251, 252}));

  ASSERT_TRUE(before.has_value());
  ASSERT_EQ(before->size(), 4u);
  EXPECT_EQ((*before)[0].label, "Info");
  EXPECT_FALSE((*before)[0].enabled);
  EXPECT_EQ((*before)[1].type, "separator");
  EXPECT_EQ((*before)[2].label, "Lern__en");  // a plain underscore, no mnemonic
  EXPECT_EQ((*before)[3].label, "Postfach");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ((*after)[3].label, "Postfach · 2 ungelesen");

  EXPECT_EQ(seen.all(), (std::vector<std::string>{"menu:mail", "icon:0"}));

  // The loop has ended: a change from another thread fails at once instead of waiting.
  auto late = std::async(std::launch::async, [] { return platform::tray_set_text("mail", "zu spät"); });
  ASSERT_EQ(late.wait_for(bound), std::future_status::ready);
  EXPECT_FALSE(late.get().has_value());
}

platform::TraySpec probe_spec(Seen& seen) {
  static const std::vector<std::uint8_t> pixels(4 * 4 * 4, 0x80);
  platform::TraySpec spec;
  spec.icon = {pixels, 4, 4};
  spec.tooltip = "Probe";
  spec.menu = {{"info", "Info", false, false},
               {"", "", true, true},
               {"learn", "Lernen", true, false},
               {"mail", "Postfach", true, false}};
  spec.on_menu_event = [&seen](std::string_view id) { seen.add("menu:" + std::string(id)); };
  spec.on_icon_event = [&seen](const platform::TrayIconEvent&) { seen.add("icon"); };
  spec.on_host_changed = [&seen](bool registered) { seen.add(registered ? "host:yes" : "host:no"); };
  return spec;
}

// Any client of the session bus may call the menu: a flood of ids or clicks costs the main thread
// no more than the menu has, and repeated clicks reach the handler once.
TEST(GtkTray, HostileMenuRequestsAreBoundedAndRepeatedClicksMerged) {
  qv::test::FakeTrayHost host;
  ASSERT_TRUE(host.start_watcher());
  ASSERT_TRUE(platform::init_app(qv::desktop_product()));
  Seen seen;
  ASSERT_TRUE(platform::create_tray(probe_spec(seen)));

  std::optional<std::vector<std::int32_t>> repeated, too_many, flood, merged_errors, flood_clicks;
  std::thread driver([&] {
    if (host.wait_for_registrations(1, bound) && seen.wait_for(1)) {
      repeated = host.group_properties({4, 4, 0, 9, 0});
      too_many = host.group_properties({0, 1, 2, 3, 4, 4});
      flood = host.group_properties(std::vector<std::int32_t>(1'000'000, 4));
      merged_errors = host.click_group({4, 3, 4, 9, 4, 3, 1});
      flood_clicks = host.click_group(std::vector<std::int32_t>(20'000, 3));
      // A last click: once it arrived, every click before it has.
      EXPECT_TRUE(host.activate());
      EXPECT_TRUE(seen.wait_for(4));
    }
    platform::exit_app(0);
  });
  EXPECT_EQ(platform::run_event_loop(), 0);
  driver.join();

  EXPECT_EQ(repeated, (std::vector<std::int32_t>{4, 0}));
  EXPECT_FALSE(too_many.has_value()) << "more ids than the menu has";
  EXPECT_FALSE(flood.has_value());
  EXPECT_EQ(merged_errors, std::vector<std::int32_t>{9});
  EXPECT_FALSE(flood_clicks.has_value()) << "more events than one group may carry";
  EXPECT_EQ(seen.all(), (std::vector<std::string>{"host:yes", "menu:mail", "menu:learn", "icon"}));
}

// A watcher that takes its name before it offers its object refuses the first registration; the
// item tries again after a short back-off, with no announcement to wake it, and the host handler
// hears of the host only once it has the item. The host's own coming and going follow.
TEST(GtkTray, ARefusedRegistrationIsTriedAgainAndTheHostHandlerFollowsTheHost) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> errors;
  qv::set_line_sink([&](qv::OutputStream stream, std::string_view line) {
    if (stream != qv::OutputStream::err) return;
    std::lock_guard held(mutex);
    errors.emplace_back(line);
    changed.notify_all();
  });
  qv::test::FakeTrayHost host;
  ASSERT_TRUE(host.take_name_only());
  ASSERT_TRUE(platform::init_app(qv::desktop_product()));
  Seen seen;
  ASSERT_TRUE(platform::create_tray(probe_spec(seen)));

  bool refused = false;
  std::vector<bool> registered_after;
  std::thread driver([&] {
    {
      std::unique_lock held(mutex);
      refused = changed.wait_for(held, bound, [&] { return !errors.empty(); });
    }
    registered_after.push_back(platform::tray_registered());
    host.export_watcher(false);
    if (host.wait_for_registrations(1, bound) && seen.wait_for(1)) {
      registered_after.push_back(platform::tray_registered());
      host.set_host_registered(false);
      EXPECT_TRUE(seen.wait_for(2));
      registered_after.push_back(platform::tray_registered());
      host.set_host_registered(true);
      EXPECT_TRUE(seen.wait_for(3));
      registered_after.push_back(platform::tray_registered());
      // A host that announces itself gets the item again.
      EXPECT_TRUE(host.wait_for_registrations(2, bound));
    }
    platform::exit_app(0);
  });
  EXPECT_EQ(platform::run_event_loop(), 0);
  driver.join();
  qv::set_line_sink({});

  EXPECT_TRUE(refused);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors.front().find("konnte nicht angemeldet werden"), std::string::npos) << errors.front();
  EXPECT_EQ(errors.size(), 1u) << "a run of refusals is said once";
  EXPECT_EQ(seen.all(), (std::vector<std::string>{"host:yes", "host:no", "host:yes"}));
  EXPECT_EQ(registered_after, (std::vector<bool>{false, true, false, true}));
}

}  // namespace
