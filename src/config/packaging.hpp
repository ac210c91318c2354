// Packaging metadata for the installers, and the package information the framework keeps.
#pragma once

#include "build_settings.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv {

// From src/config/product.cmake, which the packages read too.
inline constexpr std::string_view maker_name = build::maker_name;
inline constexpr std::string_view maker_copyright = build::maker_copyright;
inline constexpr std::string_view package_description = build::package_description;
inline constexpr std::string_view package_name = build::package_name;

// Every installer kind that the build tooling offers.
struct AllPackageKinds {};
using PackageTargets = std::variant<AllPackageKinds, std::string, std::vector<std::string>>;

// Extra files to ship: a list, or source -> target.
using PackageResources = std::variant<std::vector<std::string>, std::map<std::string, std::string>>;

struct FileAssociation {
  std::vector<std::string> extensions;
  std::optional<std::string> name;
  std::optional<std::string> description;
};

// How the installer provides a missing web runtime.
enum class RuntimeInstaller { download_bootstrapper, embedded_bootstrapper, offline_installer, fixed_runtime, skip };

struct RuntimeInstallMode {
  RuntimeInstaller installer = RuntimeInstaller::download_bootstrapper;
  bool silent = true;
};

struct WindowsInstallerSettings {
  std::optional<std::string> digest_algorithm;
  std::optional<std::string> certificate_thumbprint;
  std::optional<std::string> timestamp_server_address;
  bool timestamp_protocol = false;
  std::optional<std::string> signing_command;
  std::optional<nlohmann::json> msi_settings;            // passed to the build tooling as is
  std::optional<nlohmann::json> setup_program_settings;  // passed to the build tooling as is
  RuntimeInstallMode runtime_install_mode;
  bool allow_downgrades = true;
};

struct PackagingMetadata {
  bool active = false;
  PackageTargets targets = AllPackageKinds{};
  bool updater_artifacts = false;
  std::optional<std::string> publisher;
  std::optional<std::string> homepage;
  std::vector<std::string> icons;  // relative to the configuration's folder
  std::optional<PackageResources> resources;
  std::optional<std::string> copyright;
  std::optional<std::string> licence;
  std::optional<std::filesystem::path> licence_file;
  std::optional<std::string> category;
  std::optional<std::vector<FileAssociation>> file_associations;
  std::optional<std::string> short_description;
  std::optional<std::string> long_description;
  bool use_local_tools_folder = false;
  std::optional<std::vector<std::string>> external_binaries;
  WindowsInstallerSettings windows_installer;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::vector<std::string> build;        // dot-separated identifiers after "+"

  bool operator==(const SemanticVersion&) const = default;
};

struct PackageInformation {
  std::string app_name;
  SemanticVersion semantic_version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// Semantic Versioning 2.0.0: MAJOR.MINOR.PATCH without leading zeros, optional "-" pre-release
// identifiers (numeric ones without leading zeros) and "+" build identifiers, all of [0-9A-Za-z-].
[[nodiscard]] std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

PackagingMetadata build_packaging_metadata();

// Throws std::logic_error if the fixed version text fails to parse.
PackageInformation build_package_information();

}  // namespace qv
