#include "config/window_icon.hpp"

#include "png_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qv {
namespace {

std::string icon_path(const char* name) { return std::string(QV_SOURCE_DIR) + "/icons/" + name; }

std::vector<std::uint8_t> icon_pixels() {
  const RgbaImage icon = default_window_icon();
  return {icon.pixels.begin(), icon.pixels.end()};
}

TEST(DefaultWindowIcon, Is32By32StraightRgba) {
  const RgbaImage icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  EXPECT_EQ(icon.pixels.size(), 4096u);
  EXPECT_EQ(icon.pixels.size(), std::size_t{icon.width} * icon.height * 4);
  // Referenced in place: every call hands out the same static pixels.
  EXPECT_EQ(icon.pixels.data(), default_window_icon().pixels.data());
}

TEST(DefaultWindowIcon, AlphaIsNotPremultiplied) {
  const auto pixels = icon_pixels();
  std::size_t straight = 0, opaque = 0, clear = 0;
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    const std::uint8_t alpha = pixels[i + 3];
    if (std::max({pixels[i], pixels[i + 1], pixels[i + 2]}) > alpha) ++straight;
    opaque += alpha == 255;
    clear += alpha == 0;
  }
  EXPECT_GT(straight, 0u);
  EXPECT_GT(opaque, 0u);
  EXPECT_GT(clear, 0u);
}

TEST(DefaultWindowIcon, EqualsThe32PixelPng) {
  const auto png = test::decode_png(test::read_binary(icon_path("32x32.png")));
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->width, 32u);
  EXPECT_EQ(png->height, 32u);
  EXPECT_EQ(png->rgba, icon_pixels());
}

TEST(DefaultWindowIcon, EqualsThe32PixelEntryOfTheIcoFile) {
  const auto entries = test::ico_entries(test::read_binary(icon_path("icon.ico")));
  const auto entry = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.edge == 32; });
  ASSERT_NE(entry, entries.end());
  const auto png = test::decode_png(entry->data);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->rgba, icon_pixels());
}

TEST(IconFiles, IcoHoldsSixPngPicturesInResourceOrder) {
  const auto entries = test::ico_entries(test::read_binary(icon_path("icon.ico")));
  std::vector<unsigned> edges;
  for (const auto& entry : entries) {
    edges.push_back(entry.edge);
    const auto png = test::decode_png(entry.data);
    ASSERT_TRUE(png.has_value()) << entry.edge << " px";
    EXPECT_EQ(png->width, entry.edge);
    EXPECT_EQ(png->height, entry.edge);
  }
  EXPECT_EQ(edges, (std::vector<unsigned>{32, 16, 24, 48, 64, 256}));
}

TEST(IconFiles, PngsHaveTheirNamedSizes) {
  for (const auto& [name, edge] : {std::pair{"128x128.png", 128u}, std::pair{"128x128@2x.png", 256u}}) {
    const auto png = test::decode_png(test::read_binary(icon_path(name)));
    ASSERT_TRUE(png.has_value()) << name;
    EXPECT_EQ(png->width, edge) << name;
    EXPECT_EQ(png->height, edge) << name;
  }
}

}  // namespace
}  // namespace qv
