// The device's facts read from /sys, /proc, /etc and /usr under a fixture root: the texts' bounds,
// cpuinfo, os-release and the pci.ids look-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/diagnostics_linux.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
using namespace qv::platform::xdg;
using qv::platform::max_device_text;
using qv::test::TempDir;
using qv::test::write_file;

namespace {

// Surrounding blanks go, the text ends at its first line break, and control bytes such as 0x01 and
// 0x7f are dropped. An invalid UTF-8 byte becomes U+FFFD, and a text with nothing left is nullopt,
// not an empty string.
TEST(DeviceFacts, TextsAreOneCleanBoundedLine) {
  const struct {
    // Literals are split where a hex digit follows an escape, because the escape would take it in:
    // "\x01b" is the single character 0x1b.
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"  Dell Inc.\n", "Dell Inc."},
      {"first\r\nsecond", "first"},
      {"a\x01" "b\x7f" "c", "abc"},
      {"\xff" "x", "\xEF\xBF\xBD" "x"},
      {" \t\n", std::nullopt},
      {"", std::nullopt},
      {std::string(300, 'x'), std::string(max_device_text, 'x')},
      // Cut on a character boundary: 255 bytes, not half of "ä".
      {std::string(255, 'x') + "\xC3\xA4", std::string(255, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(device_text(c.in), c.out);
  }
}

// "model" comes before "model name" in the sample, so a match on the start of the key alone would
// return "1".
TEST(DeviceFacts, TheFirstModelNameOfCpuinfo) {
  EXPECT_EQ(cpuinfo_model_name("processor\t: 0\nmodel\t\t: 1\nmodel name\t: AMD EPYC\n\nprocessor\t: 1\n"
                               "model name\t: Other\n"),
            "AMD EPYC");
  EXPECT_EQ(cpuinfo_model_name("processor\t: 0\nBogoMIPS\t: 108.00\nCPU part\t: 0xd0c\n"), std::nullopt);
  // The first line with the key decides even when its value is blank; the later one is not a
  // fallback.
  EXPECT_EQ(cpuinfo_model_name("model name\t:   \nmodel name\t: later\n"), std::nullopt);
}

// PRETTY_NAME wins, then NAME with VERSION if there is one; VERSION alone names nothing. An empty
// PRETTY_NAME counts as absent, so the Alpine case gives "Alpine 3.19". Of two assignments to one
// key the last holds.
TEST(DeviceFacts, TheSystemsNameFromOsRelease) {
  const struct {
    std::string text;
    std::optional<std::string> name;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION=\"12\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"NAME=\"Fedora Linux\"\nVERSION=\"39 (Workstation Edition)\"\n", "Fedora Linux 39 (Workstation Edition)"},
      {"NAME=Gentoo\n", "Gentoo"},
      {"VERSION=\"12\"\n", std::nullopt},
      {"# PRETTY_NAME=\"commented\"\nNAME='Arch Linux'\n", "Arch Linux"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME \\\\\"\n", "Say \"hi\" $HOME \\"},
      {"PRETTY_NAME=\"\"\nNAME=Alpine\nVERSION=3.19\r\n", "Alpine 3.19"},
      {"PRETTY_NAME=first\nPRETTY_NAME=second\n", "second"},
      {"PRETTY_NAME=\"line\x1b[31mred\"\n", "line[31mred"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(os_release_name(c.text), c.name);
  }
}

TEST(DeviceFacts, DisplayAdaptersAreNamedFromTheDatabase) {
  const TempDir dir;
  const fs::path database = dir.path / "pci.ids";
  // The two-tab line must not be taken for a device, and the 2000-byte line must not upset the
  // vendors after it.
  write_file(database,
             "# comment\n"
             "10de  NVIDIA Corporation\n"
             "\t1f99  TU117M [GeForce GTX 1650 Mobile / Max-Q]\n"
             "\t\t1f99 1234  a subsystem line with the same digits\n"
             "\t" + std::string(2000, 'x') + "\n"
             "8086  Intel Corporation\n"
             "\t9a49  TigerLake-LP GT2 [Iris Xe Graphics]\n"
             "9999  Later Vendor\n"
             // A second block of a vendor already passed is never reached.
             "10de  Second Block\n"
             "\t2fff  Never Read\n"
             "C 03  Display controller\n");
  // The order differs from the database's on purpose: names come back in the order of the ids,
  // although 10de stands before 8086 in the file.
  const std::vector<PciId> ids{{0x8086, 0x9a49}, {0x10de, 0x1f99}, {0x10de, 0x2fff}, {0x1ded, 0x0001}};
  // An unknown device keeps its vendor's name, as with 2fff. An unknown vendor leaves both numbers
  // in four hex digits, so 0x0001 prints as 0001.
  EXPECT_EQ(pci_names(ids, database),
            (std::vector<std::string>{"Intel Corporation TigerLake-LP GT2 [Iris Xe Graphics]",
                                      "NVIDIA Corporation TU117M [GeForce GTX 1650 Mobile / Max-Q]",
                                      "NVIDIA Corporation Device 2fff", "Device 1ded:0001"}));
  // A missing database is no error; the numbers stand in for the names.
  EXPECT_EQ(pci_names({{0x8086, 0x9a49}}, dir.path / "missing"), (std::vector<std::string>{"Device 8086:9a49"}));
  EXPECT_TRUE(pci_names({}, database).empty());
}

// A root whose files are not what they should be: nothing blocks, nothing unbounded is kept.
TEST(DeviceFacts, OddFilesAreBoundedOrSkipped) {
  const TempDir dir;
  const fs::path root = dir.path / "root";
  const fs::path dmi = root / "sys" / "class" / "dmi" / "id";
  fs::create_directories(dmi);
  ASSERT_EQ(::mkfifo((dmi / "sys_vendor").c_str(), 0600), 0);  // no writer: an open that waited would hang
  // 1 MiB of text is cut to max_device_text, not refused.
  write_file(dmi / "product_name", std::string(1 << 20, 'p'));
  fs::create_directories(root / "proc");
  // The valid line starts after the first 65536 bytes, so a reader without a limit would report
  // "too far".
  write_file(root / "proc" / "cpuinfo", std::string(64 * 1024, '#') + "\nmodel name\t: too far\n");
  // On Linux a folder can be opened for reading, but the read itself fails.
  fs::create_directories(root / "etc" / "os-release");  // a folder
  const auto device = fs::path(root / "sys" / "bus" / "pci" / "devices" / "0000:00:02.0");
  fs::create_directories(device);
  write_file(device / "class", "0x030000\n");
  // Cut to 16 bits this would be 0x8086, and a plausible but wrong adapter would be listed; the
  // device is skipped instead.
  write_file(device / "vendor", "0x18086\n");  // more than 16 bits
  write_file(device / "device", "0x9a49\n");
  const auto facts = read_device_facts(root);
  EXPECT_EQ(facts.manufacturer, std::nullopt);
  EXPECT_EQ(facts.model, std::string(max_device_text, 'p'));
  EXPECT_EQ(facts.processor, std::nullopt);
  EXPECT_EQ(facts.system_version, std::nullopt);
  EXPECT_TRUE(facts.display_adapters.empty());
  // A root that does not exist gives the same value as default-constructed facts, with no error to
  // handle.
  EXPECT_EQ(read_device_facts(dir.path / "nothing"), qv::platform::DeviceFacts{});
}

}  // namespace
