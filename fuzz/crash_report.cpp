// The page's crash and performance reports as any bytes. A crash record is a JSON object within the
// size limit; no kept key names a secret; an address under an address key keeps no query, fragment
// or user information. A performance line is one compact line that reads back as the same object.
// (Sanitising is not idempotent and need not be: an address cut at its "?" may parse on a second pass
// and be normalised then; nothing sanitises a report twice.)
#include <algorithm>

#include "base/text.hpp"
#include "base/url.hpp"
#include "diagnostics/performance_log.hpp"
#include "diagnostics/sanitiser.hpp"
#include "fuzz_support.hpp"

namespace {

using qv::Json;
using qv::fuzz::expect;

bool names_a_secret(std::string_view key) {
  const std::string lowered = qv::ascii_lowercase(key);
  return std::ranges::any_of(qv::redacted_key_fragments,
                             [&](std::string_view fragment) { return lowered.find(fragment) != std::string::npos; });
}

bool is_address_key(std::string_view key) {
  const std::string lowered = qv::ascii_lowercase(key);
  return lowered.find("url") != std::string::npos || lowered == "source";
}

void check_kept(const Json& value) {
  if (value.is_array()) {
    expect(value.size() <= 24, "at most 24 elements are kept");
    for (const auto& element : value) check_kept(element);
  }
  if (!value.is_object()) return;
  expect(value.size() <= 64, "at most 64 keys are kept");
  for (auto entry = value.begin(); entry != value.end(); ++entry) {
    expect(!names_a_secret(entry.key()), "no kept key names a secret");
    if (entry.value().is_string() && is_address_key(entry.key())) {
      const auto& text = entry.value().get_ref<const std::string&>();
      expect(text.find_first_of("?#") == std::string::npos, "an address keeps no query or fragment");
      if (const auto url = qv::parse_url(text)) {
        expect(url->username.empty() && url->password.empty(), "an address keeps no user information");
      }
    }
    check_kept(entry.value());
  }
}

void check_crash_record(std::string_view payload) {
  const auto record = qv::page_crash_record(payload, 1234);
  if (!record) return;
  expect(record->is_object(), "a record is an object");
  const std::string text = qv::dump_json(*record);
  expect(text.size() <= qv::page_report_limit, "a record stays within the size limit");
  const auto back = qv::parse_json_strict(text);
  expect(back && *back == *record, "a stored record is valid JSON that reads back the same");
  expect((*record)["receivedAtUnixMs"] == 1234u && (*record)["nativeAppVersion"] == "0.2.0", "the record is stamped");
  check_kept(*record);
}

void check_performance_line(std::string_view payload) {
  const auto line = qv::performance_log_line(payload);
  if (!line) return;
  expect(line->ends_with('\n') && line->find('\n') == line->size() - 1, "one whole line");
  const auto parsed = qv::parse_json_last_key_wins(payload);
  const auto back = qv::parse_json_strict(std::string_view(*line).substr(0, line->size() - 1));
  expect(back && back->is_object() && *back == *parsed, "the line reads back as the same object");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload = qv::fuzz::bytes(data, size);
  check_crash_record(payload);
  check_performance_line(payload);
  return 0;
}
