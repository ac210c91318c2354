/*
 * Pins the literal values that the packaging and package-information builders return, so a changed
 * value fails here until its expectation is changed too. One test looks on disk for the files
 * those values name, which needs QV_SOURCE_DIR to be the root that the relative paths start from.
 * Two parameterised suites then feed parse_semantic_version one table row per test: accepted texts
 * are compared part by part, and refused ones must yield a non-empty error text.
 */
#include "config/app_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qv {
namespace {

TEST(Packaging, Section) {
  const PackagingMetadata p = build_packaging_metadata();
  EXPECT_TRUE(p.active);
  EXPECT_TRUE(std::holds_alternative<AllPackageKinds>(p.targets));
  EXPECT_FALSE(p.updater_artifacts);
  // The program file's version information names a maker; the packaging section does not.
  EXPECT_EQ(p.publisher, std::nullopt);
  EXPECT_EQ(p.copyright, std::nullopt);
  EXPECT_EQ(p.homepage, std::nullopt);
  EXPECT_EQ(p.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                               "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_FALSE(p.resources.has_value());
  EXPECT_EQ(p.licence, "Proprietary");
  EXPECT_EQ(p.licence_file, std::filesystem::path("windows/installer/EULA-DE.rtf"));
  EXPECT_EQ(p.category, std::nullopt);
  EXPECT_FALSE(p.file_associations.has_value());
  EXPECT_EQ(p.short_description, std::nullopt);
  EXPECT_EQ(p.long_description, std::nullopt);
  EXPECT_FALSE(p.use_local_tools_folder);
  EXPECT_EQ(p.external_binaries, std::nullopt);
}

TEST(Packaging, WindowsInstallerSettings) {
  // Holding the settings by value keeps them after the returned metadata is destroyed at the end
  // of this statement.
  const WindowsInstallerSettings w = build_packaging_metadata().windows_installer;
  EXPECT_EQ(w.digest_algorithm, std::nullopt);
  EXPECT_EQ(w.certificate_thumbprint, std::nullopt);
  EXPECT_EQ(w.timestamp_server_address, std::nullopt);
  EXPECT_FALSE(w.timestamp_protocol);
  EXPECT_EQ(w.signing_command, std::nullopt);
  EXPECT_FALSE(w.msi_settings.has_value());
  EXPECT_FALSE(w.setup_program_settings.has_value());
  EXPECT_EQ(w.runtime_install_mode.installer, RuntimeInstaller::download_bootstrapper);
  EXPECT_TRUE(w.runtime_install_mode.silent);
  EXPECT_TRUE(w.allow_downgrades);
}

TEST(Packaging, NamedFilesExistInTheRepository) {
  const PackagingMetadata p = build_packaging_metadata();
  for (const auto& icon : p.icons) {
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(QV_SOURCE_DIR) / icon)) << icon;
  }
  // Stops the test when no path is set, because the next line dereferences the optional.
  ASSERT_TRUE(p.licence_file.has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(QV_SOURCE_DIR) / *p.licence_file));
}

TEST(PackageInformation, Values) {
  const PackageInformation info = build_package_information();
  EXPECT_EQ(info.app_name, "QuenToriva");
  EXPECT_EQ(info.semantic_version, (SemanticVersion{0, 2, 0, {}, {}}));
  EXPECT_TRUE(info.semantic_version.pre_release.empty());
  EXPECT_TRUE(info.semantic_version.build.empty());
  EXPECT_EQ(info.authors, "QuenToriva-Team");
  EXPECT_EQ(info.description, "Native Windows-Anwendung für QuenToriva");
  // size() counts bytes, not letters: the text has 39 characters and its "ü" takes two bytes in
  // UTF-8, which gives 40. A build that stored the literal in a one-byte encoding would fail here.
  EXPECT_EQ(info.description.size(), 40u);
  EXPECT_EQ(info.package_name, "quentoriva-windows");
  EXPECT_EQ(maker_copyright, "© 2026 QuenToriva-Team");
}

struct ValidVersion {
  const char* text;
  SemanticVersion version;
};

class ValidVersionTest : public testing::TestWithParam<ValidVersion> {};

TEST_P(ValidVersionTest, Parses) {
  const auto parsed = parse_semantic_version(GetParam().text);
  // A refused text ends the test here with the parser's own message, before the value is read.
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(*parsed, GetParam().version);
}

// The two trailing brace lists are the pre-release and build parts, split at dots. "0a" and "00b"
// may begin with a zero because they are not purely digits, and the build part "001" keeps its
// zeros. The last row uses 2^64 - 1, the largest value of an unsigned 64-bit number.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidVersionTest,
    testing::Values(
        ValidVersion{"0.2.0", {0, 2, 0, {}, {}}}, ValidVersion{"0.0.0", {0, 0, 0, {}, {}}},
        ValidVersion{"10.20.30", {10, 20, 30, {}, {}}},
        ValidVersion{"1.0.0-alpha", {1, 0, 0, {"alpha"}, {}}},
        ValidVersion{"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
        ValidVersion{"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
        ValidVersion{"1.0.0-0a.00b", {1, 0, 0, {"0a", "00b"}, {}}},
        ValidVersion{"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
        ValidVersion{"1.0.0+001", {1, 0, 0, {}, {"001"}}},
        ValidVersion{"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
        ValidVersion{"1.0.0-rc.1+build-7", {1, 0, 0, {"rc", "1"}, {"build-7"}}},
        ValidVersion{"18446744073709551615.0.1", {18446744073709551615u, 0, 1, {}, {}}}));

class InvalidVersionTest : public testing::TestWithParam<const char*> {};

TEST_P(InvalidVersionTest, IsRefusedWithAMessage) {
  const auto parsed = parse_semantic_version(GetParam());
  ASSERT_FALSE(parsed.has_value());
  EXPECT_FALSE(parsed.error().empty());
}

// Near misses of the accepted forms. "1.2.3-01" fails for the leading zero in a numeric
// pre-release part, although "+001" passes as a build part. Surrounding spaces are refused, not
// trimmed, and 18446744073709551616 is one past the 64-bit limit, so it must be reported and not
// wrap to 0.
INSTANTIATE_TEST_SUITE_P(Table, InvalidVersionTest,
                         testing::Values("", "1", "1.2", "1.2.3.4", "1..3", ".1.2", "1.2.", "01.2.3", "1.02.3",
                                         "1.2.03", "v1.2.3", " 1.2.3", "1.2.3 ", "1.2.3-", "1.2.3+", "1.2.3-+b",
                                         "1.2.3-01", "1.2.3-a.01", "1.2.3-a..b", "1.2.3+a..b", "1.2.3-a_b",
                                         "1.2.3+a+b", "1.2.3-ä", "-1.2.3", "1.-2.3", "+1.2.3", "1.2.3-.a",
                                         "18446744073709551616.0.0", "1.2.x"));

}  // namespace
}  // namespace qv
