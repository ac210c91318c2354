/*
 * Looks up embedded files by key, unpacks them with Brotli, and lists the script hashes that apply
 * to a page. Lookup relies on the hash seed belonging to the same file table, because together
 * they determine the one slot that is examined.
 */
#include "config/starter_assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace qv {

StarterAssets embedded_starter_assets() {
  return StarterAssets{
      .files = starter_data::files,
      .hash_seed = starter_data::hash_seed,
      .script_hashes = starter_data::script_hashes,
      .page_script_hashes = {},
  };
}

std::optional<std::vector<std::uint8_t>> decompress_brotli(std::span<const std::uint8_t> stream,
                                                           std::size_t expected_size) {
  // The custom deleter releases the decoder on every return path.
  const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  // The decoder writes into the buffer of the expected size and never beyond it.
  std::vector<std::uint8_t> out(expected_size);
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t available_out = out.size();
  std::uint8_t* next_out = out.data();
  BrotliDecoderResult result =
      BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
  if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // The buffer is full: the stream may only end now, without one byte more.
    std::uint8_t beyond = 0;
    // One spare byte tells the cases apart: a stream that just needed to finish leaves it unused,
    // a longer one fills it.
    std::size_t room = 1;
    std::uint8_t* at = &beyond;
    result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &room, &at, nullptr);
    if (room != 1) return std::nullopt;
  }
  // Success alone is not enough: leftover input means trailing bytes, leftover room means the
  // content was shorter than expected.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || available_out != 0) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> find_asset(const StarterAssets& assets, std::string_view key) {
  // Must come before the slot is computed, as an empty table has no element to index.
  if (assets.files.empty()) return std::nullopt;
  const StarterFile& file = assets.files[starter_slot(key, assets.hash_seed, assets.files.size())];
  // Unknown keys are given a slot too, so only this comparison reveals a miss.
  if (file.key != key) return std::nullopt;
  return decompress_brotli(file.stored, file.size);
}

// General hashes come first, then those of every entry for this page; duplicates are kept.
std::vector<std::string_view> asset_hash_sources(const StarterAssets& assets, std::string_view page_key) {
  std::vector<std::string_view> sources(assets.script_hashes.begin(), assets.script_hashes.end());
  for (const auto& page : assets.page_script_hashes) {
    if (page.page_key == page_key) sources.insert(sources.end(), page.sources.begin(), page.sources.end());
  }
  return sources;
}

}  // namespace qv
