// The strict JSON reader on any text; what it takes is written and read back to the same value, and
// the script form holds no '<' and no raw U+2028/U+2029.
#include "base/json.hpp"
#include "fuzz_support.hpp"

using qv::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = qv::parse_json_strict(qv::fuzz::bytes(data, size));
  if (!parsed) return 0;
  const std::string written = qv::dump_json(*parsed);
  const auto again = qv::parse_json_strict(written);
  expect(again.has_value(), "written JSON reads back");
  expect(*again == *parsed, "written JSON reads back to the same value");
  const std::string script = qv::dump_json_for_script(*parsed);
  expect(script.find('<') == std::string::npos, "no '<' in the script form");
  expect(script.find("\xE2\x80\xA8") == std::string::npos && script.find("\xE2\x80\xA9") == std::string::npos,
         "no raw line or paragraph separator in the script form");
  const auto from_script = qv::parse_json_strict(script);
  expect(from_script.has_value() && *from_script == *parsed, "the script form reads back to the same value");
  return 0;
}
