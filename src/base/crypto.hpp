// Randomness, hashing and base64 on top of OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Cryptographically strong random bytes; fails only when the generator is not seeded.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count);

Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view text);

// RFC 4648 base64 with padding.
std::string base64_encode(std::span<const std::uint8_t> data);
// RFC 4648 base64url without padding.
std::string base64url_encode(std::span<const std::uint8_t> data);

// Random UUID version 4 in lower-case 8-4-4-4-12 form.
[[nodiscard]] std::expected<std::string, std::string> uuid_v4();

// Lower-case hexadecimal text of the bytes.
std::string hex_lower(std::span<const std::uint8_t> data);

}  // namespace qv
