// The secrets of the login and the push registration: random tokens, states and challenges, and
// the forms of one-time codes and states.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qv {

// Three random UUIDs as 96 hexadecimal digits, encoded base64url without padding: 128 characters.
[[nodiscard]] std::expected<std::string, Error> generate_random_token();
// SHA-256 of the text's bytes, base64url without padding: 43 characters.
std::string sha256_base64url(std::string_view text);
// Two random UUIDs as 64 lower-case hexadecimal digits.
[[nodiscard]] std::expected<std::string, Error> generate_random_state();

// 24 to 512 bytes, each an ASCII letter, a digit, '-' or '_' (login and push codes, push tokens).
bool is_one_time_code(std::string_view text);
// Exactly 64 hexadecimal digits of either case.
bool is_hex_state(std::string_view text);

}  // namespace qv
