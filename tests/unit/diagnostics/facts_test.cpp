// Device information from what the machine told, the connection summary and the network profile.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/url.hpp"
#include "diagnostics/connection.hpp"
#include "diagnostics/device_information.hpp"
#include "diagnostics/status.hpp"
#include "platform/os_facts.hpp"
#include "support/files.hpp"
#include "support/german_numbers.hpp"

using namespace qv;

namespace {

// The Part's rules over what the machine told: placeholders dropped, generic and repeated adapters
// left out, three names in byte order, the system's name as it comes.
TEST(DeviceInformation, FromWhatTheMachineTold) {
  DeviceSources sources;
  sources.manufacturer = "To Be Filled By O.E.M.";
  sources.model = "TO BE FILLED BY O.E.M.";
  sources.processor = "  Intel(R) Core(TM) i7  ";
  sources.display_adapters = {"NVIDIA GeForce RTX 4070", "nvidia geforce rtx 4070", "Microsoft Basic Display Adapter",
                              "Intel(R) UHD Graphics 770", "AMD Radeon", " ", "zeta Display"};
  sources.system_version = "Debian GNU/Linux 12 (bookworm)";
  sources.total_memory = 17179869184ull;
  sources.runtime = "gtk";
  const Json device = device_information_json(collect_device_information(sources));
  EXPECT_EQ(dump_json(device),
            R"x({"appVersion":"0.2.0","graphics":"AMD Radeon · Intel(R) UHD Graphics 770 · NVIDIA GeForce RTX 4070",)x"
            R"x("manufacturer":"","memory":"16 GB","model":"Windows-PC","osVersion":"Debian GNU/Linux 12 (bookworm)",)x"
            R"x("processor":"Intel(R) Core(TM) i7","runtime":"gtk"})x");
}

TEST(DeviceInformation, WhatTheMachineDoesNotTellFallsBack) {
  DeviceSources sources;
  sources.system_version = " ";
  const DeviceInformation device = collect_device_information(sources);
  EXPECT_EQ(device.model, "Windows-PC");
  EXPECT_EQ(device.os_version, "Windows");
  EXPECT_EQ(device.graphics, "");
  EXPECT_EQ(device.memory, "");
  EXPECT_EQ(device.manufacturer, "");
}

TEST(DeviceInformation, MemoryAndHardwareTextTables) {
  EXPECT_EQ(format_memory(17179869184ull), "16 GB");
  EXPECT_EQ(format_memory(16760000000ull), "15.6 GB");
  EXPECT_EQ(format_memory(static_cast<std::uint64_t>(15.75 * 1073741824.0)), "16 GB");
  EXPECT_EQ(format_memory(0), "");
  EXPECT_EQ(format_memory(std::nullopt), "");
  EXPECT_EQ(clean_hardware_text("  Not Specified "), "");
  EXPECT_EQ(clean_hardware_text(" Lenovo "), "Lenovo");
}

// The toolkit sets the process locale from the environment: the record still writes a point.
TEST(DeviceInformation, MemoryIsWrittenWithAPointUnderACommaLocale) {
  const test::GermanNumbers german;
  ASSERT_TRUE(german.active) << "scripts/setup generates de_DE.UTF-8";
  EXPECT_EQ(format_memory(16760000000ull), "15.6 GB");
  EXPECT_EQ(format_memory(static_cast<std::uint64_t>(23.5 * 1073741824.0)), "23.5 GB");
  EXPECT_EQ(format_memory(17179869184ull), "16 GB");
  DeviceSources sources;
  sources.total_memory = 16760000000ull;
  EXPECT_EQ(device_information_json(collect_device_information(sources))["memory"], "15.6 GB");
}

Url address(const std::string& query) { return *parse_url("https://quentoriva.de/windows-app/native/status/connection/?" + query); }

TEST(Connection, TrayLines) {
  platform::InternetProfile wifi;
  wifi.kind = platform::NetworkKind::wlan;
  wifi.connectivity = platform::ConnectivityLevel::internet;
  wifi.signal_bars = 4;
  EXPECT_EQ(connection_tray_line(network_profile_from(wifi), "good", 35), "Verbindung: WLAN: Gut · 35 ms · Signal 4/5");
  EXPECT_EQ(connection_tray_line(network_profile_from(std::nullopt), "offline", std::nullopt),
            "Verbindung: Netzwerk: Offline");
  wifi.signal_bars = 7;
  EXPECT_EQ(network_profile_from(wifi).signal_bars, 5u);
  wifi.signal_bars = 0;
  EXPECT_EQ(network_profile_from(wifi).signal_bars, std::nullopt);
  platform::InternetProfile wired;
  wired.signal_bars = 3;
  wired.cost = platform::NetworkCost::variable;
  wired.connectivity = platform::ConnectivityLevel::local;
  EXPECT_EQ(network_profile_json(network_profile_from(wired)),
            R"({"connected":true,"connectionType":"ethernet","connectivity":"local","signalBars":null,"metered":true,"roaming":false})");
  EXPECT_EQ(network_profile_json(network_profile_from(std::nullopt)),
            R"({"connected":false,"connectionType":"none","connectivity":"none","signalBars":null,"metered":false,"roaming":false})");
}

TEST(Connection, QualityAndMillisTables) {
  EXPECT_EQ(connection_quality(std::nullopt), "unknown");
  EXPECT_EQ(connection_quality("slow"), "slow");
  EXPECT_EQ(connection_quality("GOOD"), std::nullopt);
  EXPECT_EQ(connection_quality("excellent"), std::nullopt);
  EXPECT_EQ(connection_millis("+40"), 40u);
  EXPECT_EQ(connection_millis("60000"), 60000u);
  for (const char* bad : {"60001", "-5", "12ms", "", "+", "99999999999999999999999"}) {
    EXPECT_EQ(connection_millis(bad), std::nullopt) << bad;
  }
}

TEST(Connection, Summary) {
  EXPECT_EQ(dump_json(connection_summary(address("quality=good&serverRtt=35&downlink=1e3&label=%20%20"))),
            R"({"browserRtt":null,"connectionType":"unknown","downlink":1000.0,"effectiveType":"","jitter":null,)"
            R"("label":"App-Verbindung stabil","quality":"good","serverRtt":35,"text":"QuenToriva ist erreichbar."})");
  const Json other = connection_summary(address("quality=slow&downlink=100000.5&jitter=-1&label=%20Schnell&text=T"));
  EXPECT_EQ(other["downlink"], nullptr);
  EXPECT_EQ(other["jitter"], nullptr);
  EXPECT_EQ(other["label"], " Schnell");
  EXPECT_EQ(other["text"], "T");
  EXPECT_EQ(connection_summary(address("downlink=-1"))["downlink"], nullptr);
}

TEST(DiagnosticsFiles, NameTableAndLineCounting) {
  struct Case {
    const char* name;
    bool diagnostics, crash;
  };
  const Case cases[] = {
      {"QuenToriva-crash.log", true, true},          {"QuenToriva-crash.2.log", true, true},
      {"QuenToriva-crash-alt.log", true, true},      {"QuenToriva-performance.1.log", true, false},
      {"QuenToriva-crash.log.bak", false, false},    {"quentoriva-crash.log", false, false},
      {"QuenToriva-session.json", false, false},     {"QuenToriva-crash", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_diagnostics_file_name(c.name), c.diagnostics) << c.name;
    EXPECT_EQ(is_crash_file_name(c.name), c.crash) << c.name;
  }
  EXPECT_EQ(count_report_lines("{}\r\n{}\r\n"), 2u);
  EXPECT_EQ(count_report_lines("{}\n\n  \t\n{}"), 2u);
  EXPECT_EQ(count_report_lines(""), 0u);
}

}  // namespace
