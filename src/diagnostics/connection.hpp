// The connection quality the page measured, the system's network profile, the tray's connection
// line and the summary the pages receive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "platform/os_facts.hpp"

namespace qv {

struct Url;

struct NetworkProfile {
  bool connected = false;
  std::string connection_type = "none";  // wifi, cellular, ethernet, none
  std::string connectivity = "none";     // local, constrained, internet, none
  std::optional<std::uint32_t> signal_bars;
  bool metered = false;
  bool roaming = false;
  bool operator==(const NetworkProfile&) const = default;
};

// The profile for what the system reports (none: the empty profile).
NetworkProfile network_profile_from(const std::optional<platform::InternetProfile>& reported);
NetworkProfile read_network_profile();
// Compact, keys in the record's order.
std::string network_profile_json(const NetworkProfile& profile);

// good, slow, poor, unknown or offline; a missing value is unknown; anything else: none.
std::optional<std::string> connection_quality(const std::optional<std::string>& value);
// An unsigned decimal ("+" allowed) of at most 60000.
std::optional<std::uint64_t> connection_millis(const std::optional<std::string>& value);

// "Verbindung: WLAN: Gut · 35 ms · Signal 4/5".
std::string connection_tray_line(const NetworkProfile& profile, std::string_view quality,
                                 std::optional<std::uint64_t> server_rtt);

// The summary for a request address (quality already accepted), keys in alphabetical order.
Json connection_summary(const Url& url);

}  // namespace qv
