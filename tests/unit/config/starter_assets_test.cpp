/*
 * Checks the embedded starter files, their script hashes and the Brotli decoding behind them. The
 * expected contents are read from the source tree at run time, and the expected hash is computed
 * here with OpenSSL, so neither rests on the code under test. Decoder tests use real stored
 * streams as well as streams built by uncompressed_stream, whose layout is simple enough to cut,
 * extend or corrupt at a known byte. The decoder is expected to accept a stream only when it is
 * complete, has nothing after it and yields exactly the expected size.
 */
#include "config/starter_assets.hpp"

#include "png_image.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
namespace {

using namespace std::string_view_literals;
using Bytes = std::vector<std::uint8_t>;

// Keys double as paths below the starter directory, so each needs its leading slash. The shell
// logo must stay last, because one test fetches it with back().
const std::vector<std::string> starter_keys = {"/index.html", "/main.js", "/styles.css", "/assets/javascript.svg",
                                               "/assets/shell.svg"};

Bytes source_file(std::string_view key) {
  return test::read_binary(std::string(QV_SOURCE_DIR) + "/src/config/starter" + std::string(key));
}

// Gives a view, not a copy, so the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A Brotli stream of one uncompressed meta-block (WBITS 16, up to 65536 bytes) and the empty last one.
Bytes uncompressed_stream(const Bytes& data) {
  // Length minus one sits in bits 4 to 19 and bit 20 marks the block as uncompressed. Three bytes
  // give 0x100020, stored as 20 00 10. The data must not be empty, since the subtraction would
  // wrap.
  const std::uint32_t header = (static_cast<std::uint32_t>(data.size() - 1) << 4) | (1u << 20);
  Bytes stream = {static_cast<std::uint8_t>(header), static_cast<std::uint8_t>(header >> 8),
                  static_cast<std::uint8_t>(header >> 16)};
  stream.insert(stream.end(), data.begin(), data.end());
  stream.push_back(0x03);  // ISLAST, ISLASTEMPTY
  return stream;
}

// A SHA-256 digest has 32 bytes, which become 44 base64 characters. With the 8 characters of the
// opening quote and prefix and the closing quote, the result is 53 long.
std::string independent_hash_source(const Bytes& script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr), 1);
  unsigned char base64[65] = {};
  const int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), written) + "'";
}

class StarterFileTest : public testing::TestWithParam<std::string> {};

TEST_P(StarterFileTest, LookupGivesTheSourceFileExactly) {
  const Bytes source = source_file(GetParam());
  // A missing source file reads as empty, so this stops a wrong path from passing as a match.
  ASSERT_FALSE(source.empty());
  const auto found = find_asset(embedded_starter_assets(), GetParam());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, source);
}

INSTANTIATE_TEST_SUITE_P(Keys, StarterFileTest, testing::ValuesIn(starter_keys));

// A failed emplace reveals a duplicate key, and the final set comparison reveals missing or
// additional ones. Each stream is decoded directly here, without going through find_asset.
TEST(StarterAssets, IterationVisitsEveryFileOnceWithItsStoredStream) {
  const StarterAssets assets = embedded_starter_assets();
  std::set<std::string> seen;
  for (const StarterFile& file : assets.files) {
    EXPECT_TRUE(seen.emplace(file.key).second) << file.key;
    EXPECT_EQ(file.size, source_file(file.key).size()) << file.key;
    const auto decoded = decompress_brotli(file.stored, file.size);
    ASSERT_TRUE(decoded.has_value()) << file.key;
    EXPECT_EQ(*decoded, source_file(file.key)) << file.key;
    // Storing a file compressed must make it strictly smaller.
    EXPECT_LT(file.stored.size(), decoded->size()) << file.key;
  }
  EXPECT_EQ(seen, std::set<std::string>(starter_keys.begin(), starter_keys.end()));
}

TEST(StarterAssets, SecondLogoKeyIsSeventeenBytesUnderAssets) {
  const std::string_view key = starter_keys.back();
  EXPECT_EQ(key.size(), 17u);
  EXPECT_TRUE(key.starts_with("/assets/") && key.ends_with(".svg"));
}

TEST(StarterAssets, PageLoadsTheStyleSheetAndTheModuleScript) {
  const auto page = find_asset(embedded_starter_assets(), "/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string html(page->begin(), page->end());
  // The searches are for literal text, so even a change of spacing or attribute order in the page
  // fails here. The paths must match the starter keys.
  EXPECT_NE(html.find(R"(<link rel="stylesheet" href="/styles.css" />)"), std::string::npos);
  EXPECT_NE(html.find(R"(<script type="module" src="/main.js"></script>)"), std::string::npos);
  EXPECT_NE(html.find(R"(src="/assets/javascript.svg")"), std::string::npos);
  EXPECT_NE(html.find(R"(src="/assets/shell.svg")"), std::string::npos);
}

TEST(StarterAssets, UnknownKeysGiveNothing) {
  const StarterAssets assets = embedded_starter_assets();
  // Near misses of real keys: no leading slash, other case, additional or absent characters. The
  // sv suffix keeps the embedded NUL, making that key 12 bytes long instead of ending at
  // "/index.html".
  for (const std::string_view key : {"index.html"sv, "/"sv, ""sv, "main.js"sv, "/INDEX.HTML"sv, "/index.html "sv,
                                     "/index.htm"sv, "//index.html"sv, "/index.html\0"sv, "/assets/"sv,
                                     "/assets/shell.svg/"sv, "/src/main.js"sv}) {
    EXPECT_FALSE(find_asset(assets, key).has_value()) << "key: \"" << key << "\"";
  }
  EXPECT_FALSE(find_asset(StarterAssets{}, "/index.html").has_value());
}

TEST(DecompressBrotli, CraftedStreamSpanningSeveralOutputChunks) {
  Bytes data(40000);
  // i * 7 alone repeats every 256 bytes; adding i / 251 shifts the pattern, so byte 0 is 0 but
  // byte 256 is 1. Output chunks that are swapped or repeated are therefore noticed.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const Bytes stream = uncompressed_stream(data);
  const auto decoded = decompress_brotli(stream, data.size());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, data);
}

TEST(DecompressBrotli, TruncatedStreamsGiveNothing) {
  const Bytes crafted = uncompressed_stream(Bytes(20000, 'x'));
  // The stream has 20004 bytes: 3 of header, 20000 of data and the end marker. The cuts leave
  // nothing, part of the header, the header alone, part of the data, and everything but the
  // marker. In the last case all output is present, yet the stream is unfinished.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{2}, std::size_t{3}, std::size_t{17000},
                                crafted.size() - 1}) {
    const Bytes prefix(crafted.begin(), crafted.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(decompress_brotli(prefix, 20000).has_value()) << "cut at " << cut;
  }
  // Every proper prefix of a real compressed file.
  const StarterFile& file = embedded_starter_assets().files.front();
  const std::span<const std::uint8_t> stored = file.stored;
  for (std::size_t cut = 0; cut < stored.size(); ++cut) {
    EXPECT_FALSE(decompress_brotli(stored.first(cut), file.size).has_value()) << "cut at " << cut;
  }
}

TEST(DecompressBrotli, TrailingBytesGiveNothing) {
  const Bytes crafted = uncompressed_stream(Bytes{'a', 'b', 'c'});
  // Shows that the stream is valid by itself, so the failures below come from the tail.
  ASSERT_TRUE(decompress_brotli(crafted, 3).has_value());
  for (const Bytes& tail : {Bytes{0x00}, Bytes{0x03}, crafted}) {
    Bytes stream = crafted;
    stream.insert(stream.end(), tail.begin(), tail.end());
    EXPECT_FALSE(decompress_brotli(stream, 3).has_value()) << "tail of " << tail.size() << " bytes";
  }
  const StarterFile& file = embedded_starter_assets().files.front();
  Bytes doubled(file.stored.begin(), file.stored.end());
  doubled.insert(doubled.end(), file.stored.begin(), file.stored.end());
  EXPECT_FALSE(decompress_brotli(doubled, file.size).has_value());
  // Asking for twice the size must not make the decoder join two concatenated streams.
  EXPECT_FALSE(decompress_brotli(doubled, 2 * file.size).has_value());
}

TEST(DecompressBrotli, GarbageGivesNothing) {
  EXPECT_FALSE(decompress_brotli(bytes_of("\xff\xff\xff\xff\xff\xff\xff\xff"), 8).has_value());
  // A padding bit that must be zero is set.
  Bytes bad_padding = uncompressed_stream(Bytes{'a'});
  // Keeps both flag bits of 0x03 and sets bit 2, the first padding bit.
  bad_padding.back() = 0x07;
  EXPECT_FALSE(decompress_brotli(bad_padding, 1).has_value());
}

// The decoder stops at the expected size: a stream that says more is refused however far it would
// expand, and one that says less is refused too.
TEST(DecompressBrotli, OutputOtherThanTheExpectedSizeGivesNothing) {
  const Bytes data(40000, 'q');
  const Bytes crafted = uncompressed_stream(data);
  const StarterFile& file = embedded_starter_assets().files.front();
  struct Case {
    std::span<const std::uint8_t> stream;
    std::size_t expected;
    bool decodes;
  };
  // Each stream succeeds at its exact size and fails one byte to either side. The crafted one is
  // also tried far below and far above its 40000 bytes.
  const Case cases[] = {
      {crafted, data.size(), true},         {crafted, data.size() - 1, false}, {crafted, 16384, false},
      {crafted, 1, false},                  {crafted, 0, false},               {crafted, data.size() + 1, false},
      {crafted, 2 * data.size(), false},    {file.stored, file.size, true},    {file.stored, file.size - 1, false},
      {file.stored, file.size + 1, false},  {file.stored, 0, false},
  };
  for (const Case& c : cases) {
    const auto decoded = decompress_brotli(c.stream, c.expected);
    EXPECT_EQ(decoded.has_value(), c.decodes) << c.stream.size() << " stream bytes, expected " << c.expected;
    // EXPECT_EQ does not end the test, so an empty result must not be dereferenced.
    if (decoded) {
      EXPECT_EQ(decoded->size(), c.expected);
    }
  }
}

TEST(DecompressBrotli, AStreamThatExpandsFarBeyondTheExpectedSizeIsCutOff) {
  const Bytes zeros(16 * 1024 * 1024, 0);
  Bytes bomb(BrotliEncoderMaxCompressedSize(zeros.size()));
  // Holds the buffer capacity going in and the compressed length coming out. The resize below
  // drops the unused rest, which would otherwise count as trailing bytes.
  std::size_t size = bomb.size();
  ASSERT_TRUE(BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, zeros.size(), zeros.data(), &size,
                                    bomb.data()));
  bomb.resize(size);
  // 16 MiB in under 16 KiB means an expansion of more than 1024 times.
  ASSERT_LT(bomb.size(), 16u * 1024);
  EXPECT_FALSE(decompress_brotli(bomb, 4096).has_value());
  EXPECT_FALSE(decompress_brotli(bomb, 0).has_value());
  // Decoding in full proves the stream valid, so the two refusals above are due to size alone.
  const auto whole = decompress_brotli(bomb, zeros.size());
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(*whole, zeros);
}

TEST(StarterAssets, ScriptHashIsTheHashOfTheEmbeddedScript) {
  const Bytes script = source_file("/main.js");
  // A carriage return would change the bytes and with them the hash, so this names the cause
  // before the comparisons fail.
  ASSERT_EQ(std::count(script.begin(), script.end(), '\r'), 0) << "main.js must have LF line endings";
  const StarterAssets assets = embedded_starter_assets();
  ASSERT_EQ(assets.script_hashes.size(), 1u);
  const std::string_view source = assets.script_hashes.front();
  EXPECT_EQ(source, independent_hash_source(script));
  EXPECT_EQ(source, independent_hash_source(*find_asset(assets, "/main.js")));
  EXPECT_EQ(source.size(), 53u);
  // 32 bytes leave two over after ten groups of three, hence exactly one padding sign before the
  // quote.
  EXPECT_TRUE(source.starts_with("'sha256-") && source.ends_with("='"));
}

TEST(StarterAssets, HashSourcesOfAnyPageAreTheOneScriptHash) {
  const StarterAssets assets = embedded_starter_assets();
  EXPECT_TRUE(assets.page_script_hashes.empty());
  // Without page entries, the key makes no difference: a page, a script, an unknown key and an
  // empty one all get the common hash.
  for (const std::string_view key : {"/index.html"sv, "/main.js"sv, "/andere.html"sv, ""sv}) {
    const auto sources = asset_hash_sources(assets, key);
    ASSERT_EQ(sources.size(), 1u) << key;
    EXPECT_EQ(sources.front(), assets.script_hashes.front());
    EXPECT_EQ(sources.front().size(), 53u);
  }
}

// The common hashes must come first, followed by those of the page in their listed order, since
// the vectors are compared element by element. The unlisted /c.html gets the common one alone.
TEST(StarterAssets, HashSourcesAddOnlyThatPagesOwnEntries) {
  static constexpr std::string_view common[] = {"'sha256-A'"};
  static constexpr std::string_view page_a[] = {"'sha256-B'", "'sha256-C'"};
  static constexpr std::string_view page_b[] = {"'sha256-D'"};
  static constexpr PageHashSources pages[] = {{"/a.html", page_a}, {"/b.html", page_b}};
  const StarterAssets assets{.files = {}, .hash_seed = 0, .script_hashes = common, .page_script_hashes = pages};
  EXPECT_EQ(asset_hash_sources(assets, "/a.html"),
            (std::vector<std::string_view>{"'sha256-A'", "'sha256-B'", "'sha256-C'"}));
  EXPECT_EQ(asset_hash_sources(assets, "/b.html"), (std::vector<std::string_view>{"'sha256-A'", "'sha256-D'"}));
  EXPECT_EQ(asset_hash_sources(assets, "/c.html"), (std::vector<std::string_view>{"'sha256-A'"}));
}

}  // namespace
}  // namespace qv
