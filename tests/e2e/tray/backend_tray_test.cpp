// The GTK backend's tray on its own, in this process, on a private session bus with a fake tray
// host: the icon's bytes, the menu's properties, text changes from another thread, which menu events
// and icon requests reach the handlers, and a text change once the loop has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.hpp"
#include "platform/platform.hpp"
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

}  // namespace
