// query_value and query_u64 on any query: the value of the first pair with the name, and the
// number only when the value is an optional '+' and decimal digits that fit.
#include <algorithm>
#include <charconv>

#include "base/url.hpp"
#include "fuzz_support.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/dispatcher.hpp"
#include "shell/init_script.hpp"

using qv::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::Url url = *qv::parse_url("https://quentoriva.de/windows-app/native/tabs/open/");
  url.query = std::string(qv::fuzz::bytes(data, size));
  const auto pairs = qv::parse_form_urlencoded(*url.query);
  const bool has_key = std::ranges::any_of(pairs, [](const auto& pair) { return pair.first == qv::bridge_secret_key; });
  expect(qv::carries_bridge_secret_key(url) == has_key, "the bridge key is seen exactly when a pair names it");
  for (const std::string_view key : {"n", "url", "sourceTab", "id", ""}) {
    const auto value = qv::query_value(url, key);
    const auto number = qv::query_u64(url, key);
    std::optional<std::string> first;
    for (const auto& [name, text] : pairs) {
      if (name == key) {
        first = text;
        break;
      }
    }
    expect(value == first, "query_value gives the first pair with the name");
    if (!number) continue;
    expect(value.has_value(), "a number comes from a value");
    std::string_view digits = *value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t parsed = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    expect(!digits.empty() && error == std::errc() && end == digits.data() + digits.size() && parsed == *number,
           "query_u64 reads exactly the decimal digits of the value");
  }
  return 0;
}
