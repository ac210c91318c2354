/*
 * Cleans what the firmware and system report about the machine and turns it into short display
 * strings. collect_device_information runs each source through its own step: hardware names lose
 * placeholders, adapters are filtered and then joined, and memory is formatted. A missing source
 * ends as an empty string or a default, so collecting has no failure result.
 * device_information_json then writes the finished strings out.
 */
#include "diagnostics/device_information.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/text.hpp"

namespace qv {
namespace {

// Compared with lowercased text, so entries have to be lowercase.
constexpr std::array<std::string_view, 7> placeholder_texts{
    "o.e.m.", "unknown", "not specified", "default string", "not applicable", "system product name",
    "to be filled by o.e.m."};

std::string_view trim(std::string_view text) { return trim_unicode_whitespace(text); }

}  // namespace

Json device_information_json(const DeviceInformation& device) {
  return Json{{"appVersion", device.app_version}, {"graphics", device.graphics},   {"manufacturer", device.manufacturer},
              {"memory", device.memory},          {"model", device.model},         {"osVersion", device.os_version},
              {"processor", device.processor},    {"runtime", device.runtime}};
}

// Only a text that equals a placeholder as a whole is dropped: " Unknown " gives an empty string,
// "Unknown Device 5" stays. The comparison ignores ASCII case, but the result keeps its original
// spelling.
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
    // These are searched as parts of the name, unlike the placeholders, because such adapters
    // carry further words: "Microsoft Basic Display Adapter" is dropped.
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
  // The separator goes before each name except the first, so a single adapter stands alone and an
  // empty list gives an empty string.
  for (std::size_t i = 0; i < unique.size() && i < 3; ++i) joined += (i ? " · " : "") + unique[i];
  return joined;
}

// Counts in units of 2^30 bytes. A size within 0.25 of a whole number is shown as that number,
// otherwise with one decimal: 15.8 gives "16 GB", 15.6 gives "15.6 GB". Unknown and zero both give
// an empty string.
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

DeviceInformation collect_device_information(const DeviceSources& sources) {
  DeviceInformation device;
  device.manufacturer = clean_hardware_text(sources.manufacturer);
  device.model = clean_hardware_text(sources.model);
  // Cleaning can empty the model even when the firmware reported one, so the default is set again
  // here; an empty manufacturer or processor stays empty.
  if (device.model.empty()) device.model = "Windows-PC";
  device.processor = clean_hardware_text(sources.processor);
  device.memory = format_memory(sources.total_memory);
  device.graphics = join_display_adapters(filter_display_adapters(sources.display_adapters));
  // The system's name is used as it comes.
  if (sources.system_version && !trim(*sources.system_version).empty()) device.os_version = *sources.system_version;
  device.runtime = sources.runtime;
  return device;
}

}  // namespace qv
