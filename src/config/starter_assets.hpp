// The embedded starter page: five compressed files behind the framework's asset-provider interface.
#pragma once

#include "config/starter_table.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qv {

// Further hash sources of one HTML page.
struct PageHashSources {
  std::string_view page_key;
  std::span<const std::string_view> sources;
};

// References static tables only; copying it copies no file data.
struct StarterAssets {
  // Minimal perfect-hash table over the keys (see starter_slot); iterating it visits every file once,
  // each key with its stored (Brotli) bytes.
  std::span<const StarterFile> files;
  std::uint32_t hash_seed = 0;
  std::span<const std::string_view> script_hashes;          // apply to every local page
  std::span<const PageHashSources> page_script_hashes;      // per page key; none here
};

// The starter page built into this program.
StarterAssets embedded_starter_assets();

// The decompressed bytes of the file whose key equals `key` byte for byte. A missing key and a stream
// that does not decompress both give nothing. Every call decompresses into a fresh buffer.
std::optional<std::vector<std::uint8_t>> find_asset(const StarterAssets& assets, std::string_view key);

// The CSP hash sources for an HTML page: the common script hashes, then the page's own.
std::vector<std::string_view> asset_hash_sources(const StarterAssets& assets, std::string_view page_key);

// Decodes one complete Brotli stream (RFC 7932) of exactly `expected_size` bytes. A truncated or
// corrupt stream, one followed by further bytes, or one that decodes to another size gives nothing;
// never partial output, and never more than `expected_size` bytes are decoded.
std::optional<std::vector<std::uint8_t>> decompress_brotli(std::span<const std::uint8_t> stream,
                                                           std::size_t expected_size);

}  // namespace qv
