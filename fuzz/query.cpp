// The query walk, query_value and query_u64 on any query: the pieces a plain split gives, the
// value of the first pair with the name, and the number only when the value is an optional '+' and
// decimal digits that fit.
#include <algorithm>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "base/url.hpp"
#include "fuzz_support.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/dispatcher.hpp"
#include "shell/init_script.hpp"

using qv::fuzz::expect;

namespace {

// The pairs as a plain split gives them, for the allocation-free walk to agree with.
std::vector<std::pair<std::string, std::string>> split_pairs(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string piece;
  // Runs one step past the last character, so a final piece with no '&' after it is stored by the
  // same code as the others.
  for (std::size_t i = 0; i <= query.size(); ++i) {
    if (i < query.size() && query[i] != '&') {
      piece += query[i];
      continue;
    }
    // Empty pieces make no pair: "&a&&b=1" gives just ("a", "") and ("b", "1").
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    // The first '=' divides, so "b=1=2" gives ("b", "1=2"). Without one, eq is npos and substr(0,
    // eq) takes the whole piece as the name.
    pairs.emplace_back(piece.substr(0, eq), eq == std::string::npos ? "" : piece.substr(eq + 1));
    piece.clear();
  }
  return pairs;
}

void check_query_pairs(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> walked;
  for (const qv::QueryPair pair : qv::query_pairs(query)) walked.emplace_back(pair.name, pair.value);
  expect(walked == split_pairs(query), "the query walk gives the pieces a plain split gives");
  for (const auto& [name, value] : walked) {
    const std::string decoded = qv::form_decode(name);
    expect(qv::form_decodes_to(name, decoded), "a name decodes to its own decoding");
    // The raw value serves as an arbitrary text to compare with, so the input reaches both
    // results: "%61=a" must match, "a=b" must not.
    expect(qv::form_decodes_to(name, value) == (decoded == value), "form_decodes_to agrees with form_decode");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::Url url = *qv::parse_url("https://quentoriva.de/windows-app/native/tabs/open/");
  // Set on the parsed address directly, so the bytes reach the query functions without passing
  // through parse_url.
  url.query = std::string(qv::fuzz::bytes(data, size));
  check_query_pairs(*url.query);
  const auto pairs = qv::parse_form_urlencoded(*url.query);
  const bool has_key = std::ranges::any_of(pairs, [](const auto& pair) { return pair.first == qv::bridge_secret_key; });
  expect(qv::carries_bridge_secret_key(url) == has_key, "the bridge key is seen exactly when a pair names it");
  for (const std::string_view key : {"n", "url", "sourceTab", "id", ""}) {
    const auto value = qv::query_value(url, key);
    const auto number = qv::query_u64(url, key);
    // Stays unset when no pair has the name, which keeps a missing key apart from "n=", whose
    // value is an empty text.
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
    // from_chars takes no '+', so one is removed here: the value "+7" is read as 7, while "++7"
    // still fails.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint64_t parsed = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    // from_chars also succeeds on "7x", stopping at the 'x', so the end must be reached too.
    // 18446744073709551616 is one too large and sets the error.
    expect(!digits.empty() && error == std::errc() && end == digits.data() + digits.size() && parsed == *number,
           "query_u64 reads exactly the decimal digits of the value");
  }
  return 0;
}
