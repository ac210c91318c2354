// Writes the C++ source of the starter-page and window-icon tables.
//
// Usage: qv_asset_gen <output.cpp> <icon.ico> <starter-folder> <script-key> <key>...
// Each key ("/index.html", ...) names a file below the starter folder; it is stored Brotli-compressed
// (quality 11) in a minimal perfect-hash table. The script key's file gets the CSP hash source.
// The icon's 32 px PNG entry is decoded to straight RGBA.

#include "base/crypto.hpp"
#include "config/starter_table.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t read_be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

std::uint32_t read_le(const Bytes& b, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | b[at + i];
  return value;
}

Bytes brotli_compress(const Bytes& input) {
  Bytes out(BrotliEncoderMaxCompressedSize(input.size()));
  std::size_t size = out.size();
  if (out.empty() || !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                            input.size(), input.data(), &size, out.data())) {
    fail("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;
};

// 8-bit RGBA, non-interlaced PNG (the form our icon files use); anything else is refused.
Image decode_png(const Bytes& png) {
  static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 8 || !std::equal(signature, signature + 8, png.begin())) fail("not a PNG image");
  Image image;
  Bytes idat;
  bool ended = false;
  for (std::size_t at = 8; !ended;) {
    if (png.size() - at < 12) fail("PNG chunk cut short");
    const std::uint32_t length = read_be32(png, at);
    if (length > png.size() - at - 12) fail("PNG chunk cut short");
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    const std::uint8_t* data = png.data() + at + 8;
    const auto crc = crc32(crc32(0, nullptr, 0), png.data() + at + 4, length + 4);
    if (crc != read_be32(png, at + 8 + length)) fail("PNG chunk " + type + " has a wrong CRC");
    if (type == "IHDR") {
      if (length != 13) fail("PNG header has a wrong length");
      const Bytes h(data, data + 13);
      image.width = read_be32(h, 0);
      image.height = read_be32(h, 4);
      if (h[8] != 8 || h[9] != 6 || h[10] != 0 || h[11] != 0 || h[12] != 0) {
        fail("PNG is not 8-bit RGBA without interlacing");
      }
    } else if (type == "IDAT") {
      idat.insert(idat.end(), data, data + length);
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + length;
  }
  if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096) {
    fail("PNG has an unusable size");
  }
  const std::size_t stride = std::size_t{image.width} * 4;
  Bytes raw(image.height * (stride + 1));
  z_stream z{};
  if (inflateInit(&z) != Z_OK) fail("zlib init failed");
  z.next_in = idat.data();
  z.avail_in = static_cast<uInt>(idat.size());
  z.next_out = raw.data();
  z.avail_out = static_cast<uInt>(raw.size());
  const int rc = inflate(&z, Z_FINISH);
  const bool complete = rc == Z_STREAM_END && z.avail_out == 0 && z.avail_in == 0;
  inflateEnd(&z);
  if (!complete) fail("PNG image data does not inflate to the image size");

  image.rgba.resize(image.height * stride);
  for (std::size_t y = 0; y < image.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    const std::uint8_t* in = raw.data() + y * (stride + 1) + 1;
    std::uint8_t* out = image.rgba.data() + y * stride;
    const std::uint8_t* up = y > 0 ? out - stride : nullptr;
    for (std::size_t x = 0; x < stride; ++x) {
      const int a = x >= 4 ? out[x - 4] : 0;
      const int b = up ? up[x] : 0;
      const int c = (up && x >= 4) ? up[x - 4] : 0;
      int predictor = 0;
      switch (filter) {
        case 0: break;
        case 1: predictor = a; break;
        case 2: predictor = b; break;
        case 3: predictor = (a + b) / 2; break;
        case 4: predictor = paeth(a, b, c); break;
        default: fail("PNG row has an unknown filter");
      }
      out[x] = static_cast<std::uint8_t>(in[x] + predictor);
    }
  }
  return image;
}

// The PNG entry of the given edge length in an ICO file.
Bytes ico_png_entry(const Bytes& ico, unsigned edge) {
  if (ico.size() < 6 || read_le(ico, 0, 2) != 0 || read_le(ico, 2, 2) != 1) fail("not an ICO file");
  const std::uint32_t count = read_le(ico, 4, 2);
  if (ico.size() < 6 + 16 * std::size_t{count}) fail("ICO directory cut short");
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * std::size_t{i};
    const unsigned w = ico[entry] == 0 ? 256 : ico[entry];
    const unsigned h = ico[entry + 1] == 0 ? 256 : ico[entry + 1];
    if (w != edge || h != edge) continue;
    const std::uint32_t size = read_le(ico, entry + 8, 4);
    const std::uint32_t offset = read_le(ico, entry + 12, 4);
    if (offset > ico.size() || size > ico.size() - offset) fail("ICO entry outside the file");
    return Bytes(ico.begin() + offset, ico.begin() + offset + size);
  }
  fail("ICO has no " + std::to_string(edge) + " px entry");
}

std::uint32_t perfect_hash_seed(const std::vector<std::string>& keys) {
  for (std::uint32_t seed = 0; seed < 1'000'000; ++seed) {
    std::set<std::size_t> used;
    for (const auto& key : keys) used.insert(qv::starter_slot(key, seed, keys.size()));
    if (used.size() == keys.size()) return seed;
  }
  fail("no perfect-hash seed found");
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, const std::string& declaration, const Bytes& bytes) {
  out << declaration << " = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ");
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x,", bytes[i]);
    out << hex;
  }
  out << "\n};\n";
}

void generate(int argc, char** argv) {
  if (argc < 6) fail("usage: qv_asset_gen <output.cpp> <icon.ico> <starter-folder> <script-key> <key>...");
  const std::filesystem::path output = argv[1];
  const std::filesystem::path folder = argv[3];
  const std::string script_key = argv[4];
  const std::vector<std::string> keys(argv + 5, argv + argc);
  for (const auto& key : keys) {
    if (key.size() < 2 || key.front() != '/') fail("key must start with '/': " + key);
  }
  if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size()) fail("duplicate key");
  if (std::find(keys.begin(), keys.end(), script_key) == keys.end()) fail("script key is not a file");

  const Image icon = decode_png(ico_png_entry(read_file(argv[2]), qv::default_icon_edge));
  if (icon.width != qv::default_icon_edge || icon.height != qv::default_icon_edge) {
    fail("the 32 px ICO entry holds a PNG of another size");
  }

  const std::uint32_t seed = perfect_hash_seed(keys);
  std::vector<std::size_t> key_of_slot(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) key_of_slot[qv::starter_slot(keys[i], seed, keys.size())] = i;

  std::ostringstream out;
  out << "// Generated by qv_asset_gen; do not edit.\n"
      << "#include \"config/starter_table.hpp\"\n\n"
      << "namespace qv::starter_data {\n"
      << "namespace {\n\n";
  std::string script_hash;
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Bytes content = read_file(folder / keys[i].substr(1));
    sizes.push_back(content.size());
    if (keys[i] == script_key) {
      const auto digest = qv::sha256(content);
      script_hash = "'sha256-" + qv::base64_encode(digest) + "'";
    }
    out << "// " << keys[i] << ": " << content.size() << " bytes\n";
    write_bytes(out, "constexpr std::uint8_t file_" + std::to_string(i) + "[]", brotli_compress(content));
    out << "\n";
  }
  out << "constexpr StarterFile file_table[] = {\n";
  for (const std::size_t i : key_of_slot) {
    out << "    {" << cpp_string(keys[i]) << ", file_" << i << ", " << sizes[i] << "u},\n";
  }
  out << "};\n\n"
      << "constexpr std::string_view script_hash_table[] = {" << cpp_string(script_hash) << "};\n\n";
  write_bytes(out, "constexpr std::uint8_t icon_pixels[default_icon_bytes]", icon.rgba);
  out << "\n}  // namespace\n\n"
      << "constinit const std::span<const StarterFile> files{file_table};\n"
      << "constinit const std::uint32_t hash_seed = " << seed << "u;\n"
      << "constinit const std::span<const std::string_view> script_hashes{script_hash_table};\n"
      << "constinit const std::span<const std::uint8_t, default_icon_bytes> default_icon_rgba{icon_pixels};\n\n"
      << "}  // namespace qv::starter_data\n";

  const auto temporary = std::filesystem::path(output).concat(".tmp");
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush()) fail("cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, output);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    generate(argc, argv);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qv_asset_gen: %s\n", e.what());
    return 1;
  }
}
