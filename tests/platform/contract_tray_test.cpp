// The tray: which specs create_tray takes, one tray per application, and tray_set_text from either
// thread (off the main thread it returns without waiting for the main thread).
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "contract.hpp"
#include "platform/event_loop.hpp"
#include "platform/tray.hpp"

namespace qv::contract {
namespace {

const std::vector<std::uint8_t> pixels(16 * 16 * 4, 0x80);

platform::TraySpec spec(std::vector<platform::TrayMenuEntry> menu) {
  platform::TraySpec tray;
  tray.icon = {pixels, 16, 16};
  tray.tooltip = "Vertragstest";
  tray.menu = std::move(menu);
  return tray;
}

std::vector<platform::TrayMenuEntry> good_menu() {
  return {{"info", "Info", false, false}, {"", "", true, true}, {"open", "Öffnen", true, false}};
}

// What the host handler was told, in order, each on the main thread.
struct HostReports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> seen;

  void add(bool registered) {
    EXPECT_TRUE(platform::is_main_thread());
    {
      std::lock_guard held(mutex);
      seen.push_back(registered);
    }
    changed.notify_all();
  }
  // The reports once there are as many as expected (or the bound has passed).
  std::vector<bool> wait_for(std::size_t count) {
    std::unique_lock held(mutex);
    changed.wait_for(held, bound, [&] { return seen.size() >= count; });
    return seen;
  }
};

// The kind of create_tray's refusal, asked on the main thread.
std::optional<ErrorKind> create_on_main(platform::TraySpec tray) {
  const auto kind = on_main([tray = std::move(tray)]() mutable { return kind_of(platform::create_tray(std::move(tray))); });
  return kind ? *kind : std::optional(ErrorKind::other);
}

TEST(Tray, CreateTrayAndSetTextAnswerAsTheContractSays) {
  // No tray yet: no item to change, no host has it.
  EXPECT_EQ(kind_of(platform::tray_set_text("open", "x")), ErrorKind::not_found);
  EXPECT_FALSE(platform::tray_registered());
  // Main thread only.
  EXPECT_EQ(kind_of(platform::create_tray(spec(good_menu()))), ErrorKind::wrong_thread);

  struct Refused {
    std::string name;
    platform::TraySpec tray;
  };
  std::vector<Refused> refused{
      {"no icon", spec(good_menu())},
      {"short pixel span", spec(good_menu())},
      {"5000 pixels wide", spec(good_menu())},
      {"an item without id", spec({{"", "Ohne", true, false}})},
      {"an id twice", spec({{"open", "A", true, false}, {"open", "B", true, false}})},
      {"a separator with id", spec({{"line", "", true, true}})},
  };
  refused[0].tray.icon = {};
  refused[1].tray.icon = {std::span(pixels).first(16 * 8 * 4), 16, 16};
  static const std::vector<std::uint8_t> wide(5000 * 4, 0x80);
  refused[2].tray.icon = {wide, 5000, 1};
  for (auto& row : refused) EXPECT_EQ(create_on_main(std::move(row.tray)), ErrorKind::invalid_argument) << row.name;

  auto reports = std::make_shared<HostReports>();
  auto made = spec(good_menu());
  made.on_host_changed = [reports](bool registered) { reports->add(registered); };
  EXPECT_EQ(create_on_main(std::move(made)), std::nullopt);
  EXPECT_EQ(create_on_main(spec(good_menu())), ErrorKind::invalid_argument) << "a second tray";

  const auto on = on_main([] { return kind_of(platform::tray_set_text("open", "Auf dem Hauptthread")); });
  ASSERT_TRUE(on.has_value());
  EXPECT_EQ(*on, std::nullopt);
  EXPECT_EQ(kind_of(platform::tray_set_text("open", "Von einem anderen Thread")), std::nullopt);
  EXPECT_EQ(kind_of(platform::tray_set_text("nowhere", "x")), ErrorKind::not_found);
  EXPECT_EQ(kind_of(platform::tray_set_text("", "x")), ErrorKind::not_found) << "a separator has no id";
  // The queued change has run once a later task has.
  EXPECT_TRUE(on_main([] {}).has_value());

  // The desktop has a host: the handler hears it once the desktop said so, and every change after.
  EXPECT_EQ(reports->wait_for(1), std::vector<bool>{true});
  EXPECT_TRUE(platform::tray_registered());
  set_tray_host(false);
  EXPECT_EQ(reports->wait_for(2), (std::vector<bool>{true, false}));
  EXPECT_FALSE(platform::tray_registered());
  set_tray_host(true);
  EXPECT_EQ(reports->wait_for(3), (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(platform::tray_registered());
}

}  // namespace
}  // namespace qv::contract
