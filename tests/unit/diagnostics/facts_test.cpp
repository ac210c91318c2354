// Device information from fixture registry output, the connection summary and the network profile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "base/url.hpp"
#include "diagnostics/connection.hpp"
#include "diagnostics/device_information.hpp"
#include "diagnostics/status.hpp"
#include "platform/os_facts.hpp"
#include "support/files.hpp"
#include "support/german_numbers.hpp"

using namespace qv;

namespace {

// Registry output as the tool prints it, per value name.
RegistryRunner fixture_registry(std::map<std::string, std::string> values, std::string adapters) {
  return [values = std::move(values), adapters = std::move(adapters)](
             const std::vector<std::string>& arguments) -> std::optional<std::string> {
    if (arguments.size() >= 3 && arguments[2] == "/s") return adapters;
    const auto found = values.find(arguments.at(3));
    if (found == values.end()) return std::nullopt;
    return "\r\nHKEY_LOCAL_MACHINE\\X\r\n    " + arguments.at(3) + "    " + found->second + "\r\n\r\n";
  };
}

TEST(DeviceInformation, FromFixtureRegistryOutput) {
  const std::string adapters =
      "HKEY_LOCAL_MACHINE\\...\\0000\r\n    DriverDesc    REG_SZ    NVIDIA GeForce RTX 4070\r\n"
      "HKEY_LOCAL_MACHINE\\...\\0001\r\n    DriverDesc    REG_SZ    nvidia geforce rtx 4070\r\n"
      "    DriverDesc    REG_SZ    Microsoft Basic Display Adapter\r\n"
      "    DriverDesc    REG_SZ    Intel(R) UHD Graphics 770\r\n"
      "    DriverDesc    REG_SZ    AMD Radeon\r\n"
      "    DriverDesc    REG_SZ    \r\n"
      "    DriverDesc    REG_SZ    zeta Display\r\n";
  DeviceSources sources;
  sources.registry = fixture_registry({{"SystemManufacturer", "REG_SZ    To Be Filled By O.E.M."},
                                       {"SystemProductName", "REG_SZ    TO BE FILLED BY O.E.M."},
                                       {"ProcessorNameString", "REG_SZ      Intel(R) Core(TM) i7  "},
                                       {"CurrentBuildNumber", "REG_SZ    22631"},
                                       {"UBR", "REG_DWORD    0x1130"},
                                       {"ProductName", "REG_SZ    Windows 10 Pro"},
                                       {"DisplayVersion", "REG_SZ    23H2"}},
                                      adapters);
  sources.total_memory = 17179869184ull;
  sources.runtime = "gtk";
  const Json device = device_information_json(collect_device_information(sources));
  EXPECT_EQ(dump_json(device),
            R"x({"appVersion":"0.2.0","graphics":"AMD Radeon · Intel(R) UHD Graphics 770 · NVIDIA GeForce RTX 4070",)x"
            R"x("manufacturer":"","memory":"16 GB","model":"Windows-PC","osVersion":"Windows 11 Pro 23H2 (Build 22631.4400)",)x"
            R"x("processor":"Intel(R) Core(TM) i7","runtime":"gtk"})x");
}

TEST(DeviceInformation, WithoutTheRegistryToolEverythingFallsBack) {
  DeviceSources sources;
  sources.registry = [](const std::vector<std::string>&) -> std::optional<std::string> { return std::nullopt; };
  const DeviceInformation device = collect_device_information(sources);
  EXPECT_EQ(device.model, "Windows-PC");
  EXPECT_EQ(device.os_version, "Windows");
  EXPECT_EQ(device.graphics, "");
  EXPECT_EQ(device.memory, "");
}

TEST(DeviceInformation, RegistryValueParsing) {
  EXPECT_EQ(registry_value_from_output("    UBR    REG_DWORD    0x1130\r\n", "UBR"), "0x1130");
  // A blank text after the first marker: the next marker and the next line are tried.
  EXPECT_EQ(registry_value_from_output("    Name    REG_SZ\n    name    REG_SZ    later\n", "Name"), "later");
  EXPECT_EQ(registry_value_from_output("    Other    REG_SZ    x\n", "Name"), std::nullopt);
  EXPECT_EQ(registry_value_from_output("Name REG_SZ \xff\n", "Name"), "\xEF\xBF\xBD");
}

TEST(DeviceInformation, MemoryAndVersionTables) {
  EXPECT_EQ(format_memory(17179869184ull), "16 GB");
  EXPECT_EQ(format_memory(16760000000ull), "15.6 GB");
  EXPECT_EQ(format_memory(static_cast<std::uint64_t>(15.75 * 1073741824.0)), "16 GB");
  EXPECT_EQ(format_memory(0), "");
  EXPECT_EQ(format_memory(std::nullopt), "");
  EXPECT_EQ(format_os_version("Windows 10 Pro", "22H2", "19045", "3803"), "Windows 10 Pro 22H2 (Build 19045.3803)");
  EXPECT_EQ(format_os_version("Windows 11 Pro 23H2", "23H2", "+22631", "zz"), "Windows 11 Pro 23H2 (Build 22631)");
  EXPECT_EQ(format_os_version("Windows 10 Pro", std::nullopt, "22x", "1"), "Windows 10 Pro");
  EXPECT_EQ(format_os_version(std::nullopt, "", std::nullopt, std::nullopt), "Windows");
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

// Linux has no registry: a program named like the Windows registry tool on PATH is never run.
TEST(DeviceInformation, TheProductRunsNoRegistryTool) {
  const test::TempDir dir;
  const std::filesystem::path marker = dir.path / "ran";
  test::write_file(dir.path / "reg.exe", "#!/bin/sh\necho \"$@\" >> '" + marker.string() +
                                              "'\nprintf '    SystemProductName    REG_SZ    Fremd\\n'\n");
  std::filesystem::permissions(dir.path / "reg.exe", std::filesystem::perms::owner_all);
  const std::string previous = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.path.string() + ":" + previous).c_str(), 1);
  DeviceSources sources;
  sources.registry = product_registry_runner();
  const DeviceInformation device = collect_device_information(sources);
  ::setenv("PATH", previous.c_str(), 1);
  EXPECT_FALSE(std::filesystem::exists(marker)) << test::read_file(marker).value_or("");
  EXPECT_EQ(device.model, "Windows-PC");
  EXPECT_EQ(device.os_version, "Windows");
  EXPECT_EQ(device.graphics, "");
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
