/*
 * Parses semantic versions and fills the packaging and package records from the build constants.
 * parse_semantic_version cuts the text from the back, first the build part, then the pre-release
 * part, then the three numbers, and returns a German error text at the first violation.
 * build_package_information runs the program's own version through it and turns such an error into
 * an exception.
 */
#include "config/packaging.hpp"

#include "build_settings.hpp"

#include <charconv>
#include <iterator>
#include <stdexcept>

namespace qv {

namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for empty text as well, so parse_number tests for emptiness first.
bool all_digits(std::string_view text) {
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view text) {
  if (text.empty() || !all_digits(text)) {
    return std::unexpected("Die Versionsnummer „" + std::string(text) + "“ ist keine Zahl.");
  }
  if (text.size() > 1 && text.front() == '0') {
    return std::unexpected("Die Versionsnummer „" + std::string(text) + "“ hat eine führende Null.");
  }
  std::uint64_t value = 0;
  // The text is known to be all digits by now, so the one failure left is overflow, from
  // 18446744073709551616 upwards.
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{}) {
    return std::unexpected("Die Versionsnummer „" + std::string(text) + "“ ist zu groß.");
  }
  return value;
}

// Splits dot-separated identifiers; every one non-empty and of [0-9A-Za-z-].
std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text, bool pre_release) {
  std::vector<std::string> identifiers;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return std::unexpected(std::string("Die Version enthält eine leere Kennung."));
    for (const char c : part) {
      if (!is_identifier_char(c)) {
        return std::unexpected("Die Versionskennung „" + std::string(part) + "“ enthält ein unzulässiges Zeichen.");
      }
    }
    // Only purely numeric pre-release identifiers are held to this: "01" fails, while "0" and "0a"
    // pass. In the build part "01" passes too.
    if (pre_release && part.size() > 1 && part.front() == '0' && all_digits(part)) {
      return std::unexpected("Die Versionskennung „" + std::string(part) + "“ hat eine führende Null.");
    }
    identifiers.emplace_back(part);
    if (dot == std::string_view::npos) return identifiers;
    start = dot + 1;
  }
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view core = text;
  // The '+' has to be split off before the '-' is sought, because build identifiers may contain
  // hyphens: in "1.0.0+a-b" the '-' starts no pre-release part.
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(core.substr(plus + 1), false);
    if (!build) return std::unexpected(build.error());
    version.build = std::move(*build);
    core = core.substr(0, plus);
  }
  if (const std::size_t minus = core.find('-'); minus != std::string_view::npos) {
    auto pre = parse_identifiers(core.substr(minus + 1), true);
    if (!pre) return std::unexpected(pre.error());
    version.pre_release = std::move(*pre);
    core = core.substr(0, minus);
  }
  std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return std::unexpected("Die Version „" + std::string(text) + "“ hat nicht die Form MAJOR.MINOR.PATCH.");
    }
    auto number = parse_number(core.substr(0, dot));
    if (!number) return std::unexpected(number.error());
    *fields[i] = *number;
    core = i < 2 ? core.substr(dot + 1) : std::string_view{};
  }
  return version;
}

PackagingMetadata build_packaging_metadata() {
  PackagingMetadata packaging;
  packaging.active = true;
  packaging.targets = AllPackageKinds{};
  packaging.icons.assign(std::begin(build::package_icons), std::end(build::package_icons));
  packaging.licence = std::string(build::package_licence);
  packaging.licence_file = build::package_licence_file;
  packaging.windows_installer.runtime_install_mode = {RuntimeInstaller::download_bootstrapper, true};
  packaging.windows_installer.allow_downgrades = true;
  return packaging;
}

PackageInformation build_package_information() {
  auto version = parse_semantic_version(build::version);
  if (!version) throw std::logic_error("Die Programmversion ist ungültig: " + version.error());
  // The last three fields are views of compile-time constants, so they need no owner; the name and
  // version are owned by the record.
  return PackageInformation{
      .app_name = std::string(build::product_name),
      .semantic_version = std::move(*version),
      .authors = maker_name,
      .description = package_description,
      .package_name = package_name,
  };
}

}  // namespace qv
