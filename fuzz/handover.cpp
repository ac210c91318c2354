// The body of a later start's hand-over message as the primary receives it: any bytes. A body that
// is read is exactly the encoding of what was read.
#include "fuzz_support.hpp"
#include "platform/single_instance_linux.hpp"

using qv::fuzz::expect;
namespace xdg = qv::platform::xdg;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = qv::fuzz::bytes(data, size);
  const auto handover = xdg::decode_handover_body(body);
  if (!handover) return 0;
  const auto message = xdg::encode_handover(*handover);
  if (body.size() + 4 > xdg::max_handover_bytes) {
    expect(!message.has_value(), "a body beyond the largest message is not encoded");
    return 0;
  }
  expect(message.has_value(), "a read body is encoded again");
  expect(std::string_view(*message).substr(4) == body, "a read body is exactly the encoding of what was read");
  return 0;
}
