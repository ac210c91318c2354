// Layout of the build-time tables: the compressed starter files and the window icon's pixels.
// Shared by the generator (tools/asset_gen.cpp), which writes the tables, and the code reading them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qv {

// One starter file: its key ("/" + path below the frontend folder), its Brotli stream and the size
// of its content.
struct StarterFile {
  std::string_view key;
  std::span<const std::uint8_t> stored;
  std::size_t size = 0;
};

// FNV-1a over the key, with the seed folded into the offset basis.
constexpr std::uint32_t starter_key_hash(std::string_view key, std::uint32_t seed) {
  std::uint32_t hash = 2166136261u ^ seed;
  for (const char c : key) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 16777619u;
  }
  return hash;
}

// Slot of a key in a table of `slots` entries; the generator picks a seed that makes it collision-free.
constexpr std::size_t starter_slot(std::string_view key, std::uint32_t seed, std::size_t slots) {
  return starter_key_hash(key, seed) % slots;
}

inline constexpr std::uint32_t default_icon_edge = 32;
inline constexpr std::size_t default_icon_bytes = default_icon_edge * default_icon_edge * 4;

// Defined by the generated source of the qv_starter_assets library.
namespace starter_data {
// Minimal perfect-hash table: the entry at index i holds the key whose slot is i.
extern const std::span<const StarterFile> files;
extern const std::uint32_t hash_seed;
// Hash sources that apply to every local page (the one script hash of "/main.js").
extern const std::span<const std::string_view> script_hashes;
// 32 x 32 straight RGBA, rows from the top, decoded from the 32 px picture of icons/icon.ico.
extern const std::span<const std::uint8_t, default_icon_bytes> default_icon_rgba;
}  // namespace starter_data

}  // namespace qv
