// A short description of the device for the application-information record: firmware, processor,
// display adapters and system version as the platform reads them, and the installed memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace qv {

struct DeviceInformation {
  std::string app_version = "0.2.0";
  std::string graphics;
  std::string manufacturer;
  std::string memory;
  std::string model = "Windows-PC";
  std::string os_version = "Windows";
  std::string processor;
  std::string runtime;
};
// The eight strings, keys in alphabetical order.
Json device_information_json(const DeviceInformation& device);

// What the machine told (platform::DeviceFacts), uncleaned; none where it told nothing.
struct DeviceSources {
  std::optional<std::string> manufacturer;
  std::optional<std::string> model;
  std::optional<std::string> processor;
  std::vector<std::string> display_adapters;
  std::optional<std::string> system_version;
  std::optional<std::uint64_t> total_memory;  // bytes
  std::string runtime;
};

std::string clean_hardware_text(std::optional<std::string_view> text);
std::vector<std::string> filter_display_adapters(const std::vector<std::string>& names);
// Up to three names in byte order, case-insensitive duplicates dropped, joined by " · ".
std::string join_display_adapters(std::vector<std::string> names);
std::string format_memory(std::optional<std::uint64_t> total_bytes);

DeviceInformation collect_device_information(const DeviceSources& sources);

}  // namespace qv
