// A push event as the service sends it, and the stored snooze list, as any JSON text. An event that
// is read is written and read back unchanged.
#include "fuzz_support.hpp"
#include "push/push_event.hpp"

using qv::fuzz::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = qv::fuzz::bytes(data, size);
  if (const auto event = qv::deserialize_windows_push_event(text)) {
    const auto back = qv::read_windows_push_event(qv::serialize_windows_push_event(*event));
    expect(back && *back == *event, "a written event reads back unchanged");
  }
  const auto parsed = qv::parse_json_strict(text);
  if (!parsed) return 0;
  (void)qv::read_windows_push_events(*parsed);
  (void)qv::snoozed_windows_push_event_from_json_object(*parsed);
  (void)qv::snoozed_windows_push_event_from_json_array(*parsed);
  if (const auto snoozed = qv::snoozed_push_events_from_json(*parsed)) {
    for (const auto& entry : *snoozed) {
      const auto back = qv::snoozed_windows_push_event_from_json_object(qv::serialize_snoozed_windows_push_event(entry));
      expect(back && *back == entry, "a written snoozed event reads back unchanged");
    }
  }
  return 0;
}
