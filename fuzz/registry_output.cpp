// The registry tool's output as any bytes: the values and adapter names read from it are non-blank,
// trimmed single-line UTF-8 texts, adapter names once each, and the device texts made from them
// keep their forms.
#include <algorithm>
#include <functional>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "diagnostics/device_information.hpp"
#include "fuzz_support.hpp"

namespace {

using qv::fuzz::expect;

void check_text(const std::string& text) {
  expect(!text.empty(), "a value is not blank");
  expect(qv::is_valid_utf8(text), "a value is valid UTF-8");
  expect(text.find('\n') == std::string::npos, "a value is one line");
  expect(text.front() != ' ' && text.front() != '\t' && text.back() != ' ' && text.back() != '\t', "a value is trimmed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output = qv::fuzz::bytes(data, size);
  std::optional<std::string> values[4];
  const char* names[] = {"CurrentBuildNumber", "UBR", "ProductName", "DisplayVersion"};
  for (int i = 0; i < 4; ++i) {
    values[i] = qv::registry_value_from_output(output, names[i]);
    if (values[i]) check_text(*values[i]);
  }
  const std::string os = qv::format_os_version(values[2], values[3], values[0], values[1]);
  expect(qv::is_valid_utf8(os) && !os.empty(), "a system version is a text");

  const auto adapters = qv::adapter_names_from_output(output);
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    check_text(adapters[i]);
    for (std::size_t j = 0; j < i; ++j) expect(!qv::ascii_iequals(adapters[i], adapters[j]), "each adapter once");
  }
  const auto kept = qv::filter_display_adapters(adapters);
  for (const auto& name : kept) expect(qv::clean_hardware_text(name) == name, "a kept adapter is clean");
  const std::string joined = qv::join_display_adapters(kept);
  expect(kept.empty() == joined.empty(), "an adapter text when an adapter is kept");
  if (!kept.empty()) {
    // At most three names and their two separators, beginning with the first in byte order.
    std::vector<std::size_t> lengths;
    for (const auto& name : kept) lengths.push_back(name.size());
    std::ranges::sort(lengths, std::greater<>());
    std::size_t longest_three = 2 * std::string_view(" · ").size();
    for (std::size_t i = 0; i < lengths.size() && i < 3; ++i) longest_three += lengths[i];
    expect(joined.size() <= longest_three, "at most three adapters");
    expect(joined.starts_with(*std::ranges::min_element(kept)), "the first adapter in byte order leads");
  }
  (void)qv::dump_json(qv::Json(joined));
  return 0;
}
