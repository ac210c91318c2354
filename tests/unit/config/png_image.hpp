// Minimal PNG and ICO reading for checking the icon files: 8-bit RGBA, non-interlaced only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top
};

std::vector<std::uint8_t> read_binary(const std::string& path);

// nullopt for anything but a well-formed 8-bit RGBA PNG.
std::optional<DecodedImage> decode_png(const std::vector<std::uint8_t>& png);

struct IcoEntry {
  unsigned edge = 0;  // 256 for a stored 0
  std::vector<std::uint8_t> data;
};

// The entries of an ICO file in directory order; empty when malformed.
std::vector<IcoEntry> ico_entries(const std::vector<std::uint8_t>& ico);

}  // namespace qv::test
