// The default window icon: 32 x 32 straight RGBA in static data.
#pragma once

#include <cstdint>
#include <span>

namespace qv {

// Pixels in rows from the top, each pixel red, green, blue, alpha (straight, not premultiplied).
struct RgbaImage {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The 32 px picture of icons/icon.ico; the pixels are referenced in place, never copied.
RgbaImage default_window_icon();

}  // namespace qv
