// The session file a previous run left, as any bytes: a decoded record encodes to a text that
// decodes to the same record, and that text is stable.
#include "diagnostics/session_file.hpp"
#include "fuzz_support.hpp"

using qv::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto decoded = qv::decode_session_state(qv::fuzz::bytes(data, size));
  if (!decoded) return 0;
  const std::string encoded = qv::encode_session_state(*decoded);
  const auto again = qv::decode_session_state(encoded);
  expect(again.has_value(), "an encoded record decodes");
  expect(*again == *decoded, "an encoded record decodes to the same record");
  expect(qv::encode_session_state(*again) == encoded, "encoding is stable");
  return 0;
}
