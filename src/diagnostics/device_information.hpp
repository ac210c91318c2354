// A short description of the device for the application-information record: firmware, processor,
// display adapters and system version from registry queries, and the installed memory.
#pragma once

#include <cstdint>
#include <functional>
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

// Runs the registry tool with these arguments: its standard output when it ran and ended with 0.
using RegistryRunner = std::function<std::optional<std::string>(const std::vector<std::string>& arguments)>;
// The product's registry: Linux has none, so no tool runs and every member takes its fallback.
RegistryRunner product_registry_runner();

struct DeviceSources {
  RegistryRunner registry;  // none: nothing is queried
  std::optional<std::uint64_t> total_memory;  // bytes
  std::string runtime;
};

// The value of `name` in the tool's output: the first line starting with it (letter case ignored)
// whose first type marker that yields a non-blank text gives it. Pure.
std::optional<std::string> registry_value_from_output(std::string_view output, std::string_view name);
// The DriverDesc names of a recursive query, each once (letter case ignored), in order. Pure.
std::vector<std::string> adapter_names_from_output(std::string_view output);

std::optional<std::string> query_registry_value(const RegistryRunner& registry, std::string_view key,
                                                std::string_view name);
std::string clean_hardware_text(std::optional<std::string_view> text);
std::vector<std::string> filter_display_adapters(const std::vector<std::string>& names);
// Up to three names in byte order, case-insensitive duplicates dropped, joined by " · ".
std::string join_display_adapters(std::vector<std::string> names);
std::string format_memory(std::optional<std::uint64_t> total_bytes);
std::string format_os_version(std::optional<std::string_view> product_name, std::optional<std::string_view> display_version,
                              std::optional<std::string_view> build_number, std::optional<std::string_view> revision);

DeviceInformation collect_device_information(const DeviceSources& sources);

}  // namespace qv
