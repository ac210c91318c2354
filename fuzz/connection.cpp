// What the connection readers take from outside: the page's measured connection as any query, and
// the system's route, wireless and memory tables as any bytes. The summary keeps its keys and
// bounds; a profile read from the tables has at most five signal bars.
#include <filesystem>

#include "base/json.hpp"
#include "base/url.hpp"
#include "diagnostics/connection.hpp"
#include "fuzz_support.hpp"
#include "platform/diagnostics_linux.hpp"
#include "shell/bridge_addresses.hpp"

namespace {

namespace fs = std::filesystem;
using qv::Json;
using qv::fuzz::expect;

// Accepts null or an unsigned integer from 0 to 60000. A negative or fractional number fails on
// its type, before its value is read.
void check_millis(const Json& value) {
  expect(value.is_null() || (value.is_number_unsigned() && value.get<std::uint64_t>() <= 60000), "milliseconds in range");
}

void check_summary(std::string_view query) {
  // The input becomes the query of a fixed address. Bytes that leave the address unparseable end
  // the check early, because there is no summary to test.
  const auto url = qv::parse_url("https://quentoriva.de/windows-app/native/status/connection/?" + std::string(query));
  if (!url) return;
  const Json summary = qv::connection_summary(*url);
  expect(summary.size() == 9, "nine keys");
  check_millis(summary["browserRtt"]);
  check_millis(summary["jitter"]);
  check_millis(summary["serverRtt"]);
  const Json& downlink = summary["downlink"];
  // The number must be stored as a float, so an integer 0 would fail. Both comparisons are false
  // for NaN, so that is rejected too.
  expect(downlink.is_null() || (downlink.is_number_float() && downlink.get<double>() >= 0 && downlink.get<double>() <= 100000),
         "a downlink in range");
  expect(summary["label"].is_string() && summary["text"].is_string(), "label and text are texts");
  const auto back = qv::parse_json_strict(qv::dump_json(summary));
  expect(back && back->size() == 9, "the summary is valid JSON");
  // The check goes one way: it applies only when the quality in the query is accepted, and says
  // nothing of the summary's value otherwise.
  if (const auto quality = qv::connection_quality(qv::query_value(*url, "quality"))) {
    expect(summary["quality"].get<std::string>() == *quality, "an accepted quality is the summary's");
  }
}

// <root>/sys/class/net with a wired and a wireless interface, both up.
const fs::path& system_root() {
  // The tree is made once per process. Later inputs rewrite only the two table files under
  // proc/net and leave the interfaces as they are.
  static const fs::path root = [] {
    const fs::path root = qv::fuzz::scratch_folder() / "root";
    fs::create_directories(root / "proc" / "net");
    for (const char* name : {"eth0", "wlan0"}) {
      fs::create_directories(root / "sys" / "class" / "net" / name);
      qv::fuzz::write_file(root / "sys" / "class" / "net" / name / "operstate", "up\n");
    }
    fs::create_directories(root / "sys" / "class" / "net" / "wlan0" / "wireless");
    return root;
  }();
  return root;
}

void check_tables(std::string_view text) {
  (void)qv::platform::xdg::total_memory_from_meminfo(text);
  const fs::path& root = system_root();
  // Both tables receive the same bytes, so one input exercises the route reader and the wireless
  // reader together.
  qv::fuzz::write_file(root / "proc" / "net" / "route", text);
  qv::fuzz::write_file(root / "proc" / "net" / "wireless", text);
  const auto profile = qv::platform::xdg::read_internet_profile(root);
  // The interfaces are up whatever the tables hold, so even an empty or garbled table must still
  // give a profile. The lines below dereference it on that ground.
  expect(profile.has_value(), "an up interface gives a profile");
  if (profile->signal_bars) expect(*profile->signal_bars >= 1 && *profile->signal_bars <= 5, "one to five bars");
  const auto network = qv::network_profile_from(profile);
  expect(qv::parse_json_strict(qv::network_profile_json(network)).has_value(), "the profile is valid JSON");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Both checks get the whole input, so a case found for one is also run through the other.
  const std::string_view input = qv::fuzz::bytes(data, size);
  check_summary(input);
  check_tables(input);
  return 0;
}
