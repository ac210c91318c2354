// The device's files as any bytes: one input is every DMI text, the cpuinfo, the os-release and the
// pci.ids database of a root with two display controllers. Every text read from them is one trimmed
// line of at most max_device_text bytes of UTF-8 without control characters, each controller gets a
// name, and the record made from them keeps its eight keys.
#include <filesystem>

#include "base/json.hpp"
#include "base/text.hpp"
#include "diagnostics/device_information.hpp"
#include "fuzz_support.hpp"
#include "platform/diagnostics_linux.hpp"

namespace {

namespace fs = std::filesystem;
using qv::fuzz::expect;

void check_text(const std::string& text) {
  expect(!text.empty() && text.size() <= qv::platform::max_device_text, "a text of 1 to 256 bytes");
  expect(qv::is_valid_utf8(text), "a text is valid UTF-8");
  expect(qv::without_control_characters(text) == text && text.find('\n') == std::string::npos, "one line, no controls");
  expect(qv::trim_unicode_whitespace(text) == text, "a text is trimmed");
}

void check_optional(const std::optional<std::string>& text) {
  if (text) check_text(*text);
}

const fs::path& device_root() {
  static const fs::path root = [] {
    const fs::path root = qv::fuzz::scratch_folder() / "device";
    fs::create_directories(root / "sys" / "class" / "dmi" / "id");
    fs::create_directories(root / "proc");
    fs::create_directories(root / "etc");
    fs::create_directories(root / "usr" / "share" / "misc");
    const char* controllers[][3] = {{"0000:00:02.0", "0x8086", "0x9a49"}, {"0000:01:00.0", "0x10de", "0x1f99"}};
    for (const auto& [address, vendor, device] : controllers) {
      const fs::path folder = root / "sys" / "bus" / "pci" / "devices" / address;
      fs::create_directories(folder);
      qv::fuzz::write_file(folder / "class", "0x030000\n");
      qv::fuzz::write_file(folder / "vendor", std::string(vendor) + "\n");
      qv::fuzz::write_file(folder / "device", std::string(device) + "\n");
    }
    return root;
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = qv::fuzz::bytes(data, size);
  const fs::path& root = device_root();
  for (const fs::path& file : {root / "sys" / "class" / "dmi" / "id" / "sys_vendor",
                              root / "sys" / "class" / "dmi" / "id" / "product_name", root / "proc" / "cpuinfo",
                              root / "etc" / "os-release", root / "usr" / "share" / "misc" / "pci.ids"}) {
    qv::fuzz::write_file(file, input);
  }
  const auto facts = qv::platform::xdg::read_device_facts(root);
  check_optional(facts.manufacturer);
  check_optional(facts.model);
  check_optional(facts.processor);
  check_optional(facts.system_version);
  expect(facts.display_adapters.size() == 2, "each controller is named");
  for (const auto& name : facts.display_adapters) check_text(name);

  qv::DeviceSources sources{facts.manufacturer, facts.model,          facts.processor, facts.display_adapters,
                            facts.system_version, std::nullopt, "gtk"};
  const qv::Json record = qv::device_information_json(qv::collect_device_information(sources));
  expect(record.size() == 8, "eight keys");
  expect(qv::parse_json_strict(qv::dump_json(record)).has_value(), "the record is valid JSON");
  return 0;
}
