/*
 * Gets random bytes and SHA-256 digests from OpenSSL and writes bytes as base64, hexadecimal or
 * UUID text. Both base64 forms run through one encoder that differs by alphabet and padding, and a
 * UUID is random_bytes passed through hex_lower. The functions share no state.
 */
#include "base/crypto.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <limits>

namespace qv {

std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  // RAND_bytes takes its length as an int, so a larger count is refused before the cast could
  // change it. A count of 0 skips the generator and gives an empty vector.
  if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)) {
    return std::unexpected(std::string("Der Zufallszahlengenerator ist nicht verfügbar."));
  }
  return bytes;
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest digest{};
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

Sha256Digest sha256(std::string_view text) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

namespace {

std::string encode(std::span<const std::uint8_t> data, const char* alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  const std::size_t rest = data.size() - i;
  // One byte left over gives two characters, two give three. The single byte 0x4d yields the
  // indexes 19 and 16, so "TQ==" with padding and "TQ" without.
  if (rest > 0) {
    std::uint32_t n = data[i] << 16;
    if (rest == 2) n |= data[i + 1] << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (rest == 2) out += alphabet[(n >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> data) {
  return encode(data, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string base64url_encode(std::span<const std::uint8_t> data) {
  return encode(data, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::string hex_lower(std::span<const std::uint8_t> data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (const std::uint8_t b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::expected<std::string, std::string> uuid_v4() {
  auto bytes = random_bytes(16);
  if (!bytes) return std::unexpected(bytes.error());
  auto& b = *bytes;
  // The high half of byte 6 becomes the version, the top two bits of byte 8 the variant: 0xff
  // turns into 0x4f and 0xbf.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  const std::string hex = hex_lower(b);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

}  // namespace qv
