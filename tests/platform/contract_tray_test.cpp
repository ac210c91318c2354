// The tray: which specs create_tray takes, one tray per application, and tray_set_text from either
// thread (off the main thread it returns without waiting for the main thread).
#include <string>
#include <vector>

#include "contract.hpp"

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

// The kind of create_tray's refusal, asked on the main thread.
std::optional<ErrorKind> create_on_main(platform::TraySpec tray) {
  const auto kind = on_main([tray = std::move(tray)]() mutable { return kind_of(platform::create_tray(std::move(tray))); });
  return kind ? *kind : std::optional(ErrorKind::other);
}

TEST(Tray, CreateTrayAndSetTextAnswerAsTheContractSays) {
  // No tray yet: no item to change.
  EXPECT_EQ(kind_of(platform::tray_set_text("open", "x")), ErrorKind::not_found);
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

  EXPECT_EQ(create_on_main(spec(good_menu())), std::nullopt);
  EXPECT_EQ(create_on_main(spec(good_menu())), ErrorKind::invalid_argument) << "a second tray";

  const auto on = on_main([] { return kind_of(platform::tray_set_text("open", "Auf dem Hauptthread")); });
  ASSERT_TRUE(on.has_value());
  EXPECT_EQ(*on, std::nullopt);
  EXPECT_EQ(kind_of(platform::tray_set_text("open", "Von einem anderen Thread")), std::nullopt);
  EXPECT_EQ(kind_of(platform::tray_set_text("nowhere", "x")), ErrorKind::not_found);
  EXPECT_EQ(kind_of(platform::tray_set_text("", "x")), ErrorKind::not_found) << "a separator has no id";
  // The queued change has run once a later task has.
  EXPECT_TRUE(on_main([] {}).has_value());
}

}  // namespace
}  // namespace qv::contract
