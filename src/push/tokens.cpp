/*
 * Makes random tokens and states out of UUID digits, hashes text for challenges, and checks the
 * form of codes and states. A failed UUID ends the generation with its error, so no shortened
 * secret is returned.
 */
#include "push/tokens.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "base/crypto.hpp"
#include "base/text.hpp"

namespace qv {
namespace {

Error random_failure(const std::string& message) { return {ErrorKind::other, message}; }

std::expected<std::string, Error> simple_uuid() {
  auto uuid = uuid_v4();
  if (!uuid) return std::unexpected(random_failure(uuid.error()));
  std::string digits = std::move(*uuid);
  std::erase(digits, '-');
  return digits;
}

bool is_code_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::expected<std::string, Error> generate_random_token() {
  std::string digits;
  for (int i = 0; i < 3; ++i) digits += QV_TRY(simple_uuid());
  // Encodes the digits as ASCII text, not the 48 bytes they denote. 96 bytes divide evenly by
  // three, so no padding arises: 96 / 3 * 4 = 128 characters.
  return base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()));
}

std::string sha256_base64url(std::string_view text) { return base64url_encode(sha256(text)); }

std::expected<std::string, Error> generate_random_state() {
  std::string first = QV_TRY(simple_uuid());
  return first + QV_TRY(simple_uuid());
}

bool is_one_time_code(std::string_view text) {
  return text.size() >= 24 && text.size() <= 512 && std::ranges::all_of(text, is_code_byte);
}

bool is_hex_state(std::string_view text) { return text.size() == 64 && std::ranges::all_of(text, is_hex_digit); }

}  // namespace qv
