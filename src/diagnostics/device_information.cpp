#include "diagnostics/device_information.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>

#include "base/text.hpp"

namespace qv {
namespace {

constexpr std::array<std::string_view, 5> type_markers{"REG_SZ", "REG_EXPAND_SZ", "REG_DWORD", "REG_QWORD",
                                                       "REG_MULTI_SZ"};
constexpr std::array<std::string_view, 7> placeholder_texts{
    "o.e.m.", "unknown", "not specified", "default string", "not applicable", "system product name",
    "to be filled by o.e.m."};
constexpr std::string_view bios_key = "HKLM\\HARDWARE\\DESCRIPTION\\System\\BIOS";
constexpr std::string_view processor_key = "HKLM\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr std::string_view adapter_class_key =
    "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";
constexpr std::string_view version_key = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

std::string_view trim_ascii(std::string_view text) {
  const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim(std::string_view text) { return trim_unicode_whitespace(trim_ascii(text)); }

std::vector<std::string_view> output_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool contains_ignoring_case(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::any_of(names, [&](const std::string& kept) { return ascii_iequals(kept, name); });
}

std::optional<std::uint32_t> parse_u32(std::string_view text, int base) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parse_build(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return parse_u32(digits, 10);
}

std::optional<std::uint32_t> parse_revision(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  if (text->starts_with("0x") || text->starts_with("0X")) {
    const std::string_view hex = text->substr(2);
    if (!std::ranges::all_of(hex, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) return std::nullopt;
    return parse_u32(hex, 16);
  }
  return parse_build(text);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

Json device_information_json(const DeviceInformation& device) {
  return Json{{"appVersion", device.app_version}, {"graphics", device.graphics},   {"manufacturer", device.manufacturer},
              {"memory", device.memory},          {"model", device.model},         {"osVersion", device.os_version},
              {"processor", device.processor},    {"runtime", device.runtime}};
}

RegistryRunner product_registry_runner() { return {}; }

std::optional<std::string> registry_value_from_output(std::string_view output, std::string_view name) {
  const std::string text = repair_utf8(output);
  const std::string lowered_name = ascii_lowercase(name);
  for (const auto raw : output_lines(text)) {
    const std::string_view line = trim(raw);
    if (!ascii_lowercase(line).starts_with(lowered_name)) continue;
    for (const auto marker : type_markers) {
      const auto at = line.find(marker);
      if (at == std::string_view::npos) continue;
      const std::string_view value = trim(line.substr(at + marker.size()));
      if (!value.empty()) return std::string(value);
    }
  }
  return std::nullopt;
}

std::vector<std::string> adapter_names_from_output(std::string_view output) {
  const std::string text = repair_utf8(output);
  std::vector<std::string> names;
  for (const auto raw : output_lines(text)) {
    const std::string_view line = trim(raw);
    if (!ascii_lowercase(line).starts_with("driverdesc")) continue;
    for (const auto marker : type_markers) {
      const auto at = line.find(marker);
      if (at == std::string_view::npos) continue;
      const std::string_view value = trim(line.substr(at + marker.size()));
      if (!value.empty() && !contains_ignoring_case(names, value)) names.emplace_back(value);
      break;  // only the first marker found counts
    }
  }
  return names;
}

std::optional<std::string> query_registry_value(const RegistryRunner& registry, std::string_view key,
                                                std::string_view name) {
  if (!registry) return std::nullopt;
  const auto output = registry({"query", std::string(key), "/v", std::string(name), "/reg:64"});
  if (!output) return std::nullopt;
  return registry_value_from_output(*output, name);
}

std::string clean_hardware_text(std::optional<std::string_view> text) {
  if (!text) return "";
  const std::string_view trimmed = trim(*text);
  const std::string lowered = ascii_lowercase(trimmed);
  if (trimmed.empty() || std::ranges::find(placeholder_texts, lowered) != placeholder_texts.end()) return "";
  return std::string(trimmed);
}

std::vector<std::string> filter_display_adapters(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& name : names) {
    std::string cleaned = clean_hardware_text(name);
    const std::string lowered = ascii_lowercase(cleaned);
    if (cleaned.empty() || lowered.find("microsoft basic display") != std::string::npos ||
        lowered.find("remote display") != std::string::npos || lowered.find("virtual display") != std::string::npos) {
      continue;
    }
    kept.push_back(std::move(cleaned));
  }
  return kept;
}

std::string join_display_adapters(std::vector<std::string> names) {
  std::ranges::sort(names);
  std::vector<std::string> unique;
  for (auto& name : names) {
    if (!unique.empty() && ascii_iequals(unique.back(), name)) continue;
    unique.push_back(std::move(name));
  }
  std::string joined;
  for (std::size_t i = 0; i < unique.size() && i < 3; ++i) joined += (i ? " · " : "") + unique[i];
  return joined;
}

std::string format_memory(std::optional<std::uint64_t> total_bytes) {
  if (!total_bytes || *total_bytes == 0) return "";
  const double gigabytes = static_cast<double>(*total_bytes) / 1073741824.0;
  const double rounded = std::round(gigabytes);
  const bool whole = std::fabs(gigabytes - rounded) <= 0.25;
  // to_chars writes a point whatever the process locale says.
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, whole ? rounded : gigabytes, std::chars_format::fixed,
                                 whole ? 0 : 1)
                       .ptr;
  return std::string(text, end) + " GB";
}

std::string format_os_version(std::optional<std::string_view> product_name, std::optional<std::string_view> display_version,
                              std::optional<std::string_view> build_number, std::optional<std::string_view> revision) {
  const auto build = parse_build(build_number);
  const auto update = parse_revision(revision);
  std::string text = product_name ? std::string(*product_name) : std::string("Windows");
  if (build && *build > 21999) text = replace_all(std::move(text), "Windows 10", "Windows 11");
  if (display_version && !display_version->empty() && text.find(*display_version) == std::string::npos) {
    text += " " + std::string(*display_version);
  }
  if (build) {
    text += " (Build " + std::to_string(*build);
    if (update) text += "." + std::to_string(*update);
    text += ")";
  }
  return text;
}

DeviceInformation collect_device_information(const DeviceSources& sources) {
  const auto value = [&](std::string_view key, std::string_view name) {
    return query_registry_value(sources.registry, key, name);
  };
  DeviceInformation device;
  device.manufacturer = clean_hardware_text(value(bios_key, "SystemManufacturer"));
  device.model = clean_hardware_text(value(bios_key, "SystemProductName"));
  if (device.model.empty()) device.model = "Windows-PC";
  device.processor = clean_hardware_text(value(processor_key, "ProcessorNameString"));
  device.memory = format_memory(sources.total_memory);
  std::vector<std::string> adapters;
  if (sources.registry) {
    if (const auto output = sources.registry({"query", std::string(adapter_class_key), "/s", "/v", "DriverDesc", "/reg:64"})) {
      adapters = adapter_names_from_output(*output);
    }
  }
  device.graphics = join_display_adapters(filter_display_adapters(adapters));
  const auto build = value(version_key, "CurrentBuildNumber");
  const auto revision = value(version_key, "UBR");
  const auto product = value(version_key, "ProductName");
  const auto display = value(version_key, "DisplayVersion");
  device.os_version = format_os_version(product, display, build, revision);
  device.runtime = sources.runtime;
  return device;
}

}  // namespace qv
