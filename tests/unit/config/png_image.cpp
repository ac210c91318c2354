/*
 * Decodes small RGBA PNG files and splits ICO files into their entries, so that tests can inspect
 * both. decode_png walks the chunks, checking each CRC and gathering the IDAT data, then inflates
 * that data in one call and undoes the row filters with predict. ico_entries copies out the bytes
 * of each entry without decoding them. Lengths and offsets from the input are tested before the
 * bytes they cover are read, and a failed check gives nullopt or an empty vector.
 */
#include "png_image.hpp"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qv::test {

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Reads from the highest byte down, so the bytes 10 02 (hex) give 0x0210.
std::uint32_t le(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  while (bytes-- > 0) v = v << 8 | p[bytes];
  return v;
}

// Works in int so that sums do not wrap: left 200 and up 100 give 150 for filter 3. The default
// case picks the neighbour closest to left + up - upper_left, and ties go to left, then up.
int predict(int filter, int left, int up, int upper_left) {
  switch (filter) {
    case 0: return 0;
    case 1: return left;
    case 2: return up;
    case 3: return (left + up) >> 1;
    default: {
      const int p = left + up - upper_left;
      const int dl = std::abs(p - left), du = std::abs(p - up), dul = std::abs(p - upper_left);
      return dl <= du && dl <= dul ? left : du <= dul ? up : upper_left;
    }
  }
}

}  // namespace

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<std::uint8_t> read_binary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<DecodedImage> decode_png(const std::vector<std::uint8_t>& png) {
  if (png.size() < 8 || std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return std::nullopt;
  DecodedImage image;
  std::vector<std::uint8_t> compressed;
  std::size_t at = 8;
  for (;;) {
    // Length, type and CRC take 12 bytes around the data. The checks keep at within png.size(), so
    // this subtraction cannot wrap.
    if (png.size() - at < 12) return std::nullopt;
    const std::uint32_t length = be32(&png[at]);
    if (length > png.size() - at - 12) return std::nullopt;
    const std::uint8_t* type = &png[at + 4];
    const std::uint8_t* data = type + 4;
    if (crc32(0, type, length + 4) != be32(data + length)) return std::nullopt;
    if (std::memcmp(type, "IHDR", 4) == 0) {
      // 8-bit depth, colour type 6, default compression and filter, no interlacing.
      if (length != 13 || std::memcmp(data + 8, "\x08\x06\x00\x00\x00", 5) != 0) return std::nullopt;
      image.width = be32(data);
      image.height = be32(data + 4);
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      compressed.insert(compressed.end(), data, data + length);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    at += 12 + length;
  }
  // Also catches a missing IHDR, which leaves both sizes at 0, and bounds the buffers below.
  if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024) return std::nullopt;

  const std::size_t stride = image.width * 4;
  std::vector<std::uint8_t> filtered(image.height * (stride + 1));
  uLongf size = filtered.size();
  // Too much output makes uncompress fail; too little shows up in size.
  if (uncompress(filtered.data(), &size, compressed.data(), compressed.size()) != Z_OK ||
      size != filtered.size()) {
    return std::nullopt;
  }
  image.rgba.assign(image.height * stride, 0);
  for (std::size_t y = 0; y < image.height; ++y) {
    const int filter = filtered[y * (stride + 1)];
    if (filter > 4) return std::nullopt;
    for (std::size_t x = 0; x < stride; ++x) {
      // Neighbours come from pixels already decoded, so rows must run downwards and bytes left to
      // right.
      const int left = x >= 4 ? image.rgba[y * stride + x - 4] : 0;
      const int up = y > 0 ? image.rgba[(y - 1) * stride + x] : 0;
      const int upper_left = x >= 4 && y > 0 ? image.rgba[(y - 1) * stride + x - 4] : 0;
      image.rgba[y * stride + x] =
          static_cast<std::uint8_t>(filtered[y * (stride + 1) + 1 + x] + predict(filter, left, up, upper_left));
    }
  }
  return image;
}

std::vector<IcoEntry> ico_entries(const std::vector<std::uint8_t>& ico) {
  if (ico.size() < 6 || le(&ico[0], 2) != 0 || le(&ico[2], 2) != 1) return {};
  const std::size_t count = le(&ico[4], 2);
  if (ico.size() < 6 + 16 * count) return {};
  std::vector<IcoEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = &ico[6 + 16 * i];
    const std::uint32_t size = le(entry + 8, 4);
    const std::uint32_t offset = le(entry + 12, 4);
    // Comparing with the remaining bytes avoids an overflow in offset + size.
    if (entry[0] != entry[1] || offset > ico.size() || size > ico.size() - offset) return {};
    entries.push_back({entry[0] == 0 ? 256u : entry[0], {ico.begin() + offset, ico.begin() + offset + size}});
  }
  return entries;
}

}  // namespace qv::test
