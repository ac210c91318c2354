// The page's crash reports: checked, sanitised (depth, sizes, secrets, address queries) and stored
// in the crash log.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace qv {

struct DiagnosticsContext;

inline constexpr std::size_t page_report_limit = 32768;
inline constexpr std::array<std::string_view, 14> redacted_key_fragments{
    "password", "passwd", "token",  "cookie",   "authorization", "nonce",      "secret",
    "credential", "verifier", "challenge", "formdata", "form_data", "inputvalue", "input_value"};

// A sanitised copy of `value`, which stood under `key` (none: an array element or the report) at
// `depth`. Pure; never fails.
Json sanitize_crash_value(const Json& value, std::optional<std::string_view> key, std::uint64_t depth);
Json sanitize_crash_array(const Json& elements, std::uint64_t depth);

// The stored record for a payload received at `received_at_unix_ms`, or the refusal. Pure: safe for
// any bytes.
[[nodiscard]] std::expected<Json, std::string> page_crash_record(std::optional<std::string_view> payload,
                                                   std::uint64_t received_at_unix_ms);

// Makes the record and appends it to the crash log.
[[nodiscard]] std::expected<void, std::string> store_page_crash_report(const DiagnosticsContext& context,
                                                         std::optional<std::string_view> payload);

}  // namespace qv
