// The internet connection profile read from /proc and /sys under a fixture root, and MemTotal.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/diagnostics_linux.hpp"
#include "platform/os_facts.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
using qv::platform::ConnectivityLevel;
using qv::platform::NetworkKind;
using qv::test::TempDir;
using qv::test::write_file;

namespace {

// fixture() puts this line in front of the rows, so a case with empty routes still gives the
// reader a table holding its header and no route.
const std::string route_header = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n";

// One interface folder below sys/class/net. The wireless flag becomes a subfolder of that name,
// and uevent is written even when its text is empty.
struct Interface {
  std::string name;
  std::string operstate;
  bool wireless = false;
  std::string uevent;
};

// Builds the tree inside dir and returns its root, so the TempDir must outlive the reading of the
// profile.
fs::path fixture(const TempDir& dir, const std::string& routes, const std::vector<Interface>& interfaces,
                 const std::string& wireless = "") {
  const fs::path root = dir.path / "root";
  fs::create_directories(root / "proc" / "net");
  write_file(root / "proc" / "net" / "route", route_header + routes);
  // An empty text leaves the file out altogether instead of writing an empty one.
  if (!wireless.empty()) write_file(root / "proc" / "net" / "wireless", wireless);
  for (const auto& interface : interfaces) {
    const fs::path folder = root / "sys" / "class" / "net" / interface.name;
    fs::create_directories(folder);
    write_file(folder / "operstate", interface.operstate + "\n");
    if (interface.wireless) fs::create_directories(folder / "wireless");
    write_file(folder / "uevent", interface.uevent);
  }
  return root;
}

TEST(InternetProfile, FixtureTable) {
  // Passed to each case, so the wired and mobile ones also show that wlan0's quality is not
  // credited to another interface. The link value of 70 gives five bars.
  const std::string wireless_table =
      "Inter-| sta-|   Quality        |\n face | tus | link level noise |\n wlan0: 0000   70.  -40.  -256\n";
  struct Case {
    std::string name;
    std::string routes;
    std::vector<Interface> interfaces;
    std::optional<NetworkKind> kind;  // none: no profile
    ConnectivityLevel connectivity = ConnectivityLevel::none;
    std::optional<std::uint32_t> bars;
  };
  const Case cases[] = {
      {"wired default route", "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       {{"eth0", "up", false, ""}}, NetworkKind::other, ConnectivityLevel::internet, std::nullopt},
      {"wireless with full quality", "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n",
       {{"wlan0", "up", true, ""}}, NetworkKind::wlan, ConnectivityLevel::internet, 5u},
      {"mobile broadband", "wwan0\t00000000\t00000000\t0001\t0\t0\t700\t00000000\t0\t0\t0\n",
       {{"wwan0", "unknown", false, "DEVTYPE=wwan\nINTERFACE=wwan0\n"}}, NetworkKind::wwan, ConnectivityLevel::internet,
       std::nullopt},
      {"default route on a down interface, another up", "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       {{"eth0", "down", false, ""}, {"eth1", "up", false, ""}}, NetworkKind::other, ConnectivityLevel::local, std::nullopt},
      {"only loopback", "", {{"lo", "unknown", false, ""}}, std::nullopt, ConnectivityLevel::none, std::nullopt},
      {"a route name that leaves the folder", "../x\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", {},
       std::nullopt, ConnectivityLevel::none, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto profile = qv::platform::xdg::read_internet_profile(fixture(dir, c.routes, c.interfaces, wireless_table));
    // A mismatch here ends the test, so the cases after it do not run; the EXPECT checks below let
    // the loop go on.
    ASSERT_EQ(profile.has_value(), c.kind.has_value()) << c.name;
    if (!profile) continue;
    EXPECT_EQ(profile->kind, *c.kind) << c.name;
    EXPECT_EQ(profile->connectivity, c.connectivity) << c.name;
    EXPECT_EQ(profile->signal_bars, c.bars) << c.name;
    EXPECT_EQ(profile->cost, qv::platform::NetworkCost::unknown);
  }
  // A root that does not exist gives no profile instead of an error.
  TempDir empty;
  EXPECT_FALSE(qv::platform::xdg::read_internet_profile(empty.path / "nothing").has_value());
}

TEST(Memory, MemTotalInBytes) {
  // The label is found on the second line, so its position does not matter. The unit is 1024
  // bytes, and 16384000 kB makes 16777216000 bytes, more than 32 bits hold.
  EXPECT_EQ(qv::platform::xdg::total_memory_from_meminfo("MemFree: 5 kB\nMemTotal:       16384000 kB\n"),
            16384000ull * 1024);
  EXPECT_EQ(qv::platform::xdg::total_memory_from_meminfo("MemTotal: x kB\n"), std::nullopt);
  EXPECT_EQ(qv::platform::xdg::total_memory_from_meminfo(""), std::nullopt);
}

}  // namespace
