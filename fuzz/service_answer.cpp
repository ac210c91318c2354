// The body of a push service answer (exchange, status and poll shapes) as any bytes; the first byte
// picks the shape. A poll answer that is read holds only readable events.
#include "fuzz_support.hpp"
#include "push/records.hpp"

using qv::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body = qv::fuzz::bytes(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      (void)qv::read_service_answer(body, qv::exchange_answer_shape);
      break;
    case 1:
      (void)qv::read_service_answer(body, qv::status_answer_shape);
      break;
    default: {
      const auto answer = qv::read_service_answer(body, qv::poll_answer_shape);
      if (answer && answer->events) {
        for (const auto& event : *answer->events) {
          const auto back = qv::read_windows_push_event(qv::serialize_windows_push_event(event));
          expect(back && *back == event, "an event of a poll answer reads back unchanged");
        }
      }
    }
  }
  return 0;
}
