/*
 * Turns two sources into texts and records about the connection: the platform's network profile,
 * and the measurements a page sends as query values. network_profile_from maps the platform's
 * report to plain strings, which network_profile_json serialises and connection_tray_line puts
 * into words. connection_quality and connection_millis check single values for the caller, while
 * connection_summary builds a whole record from an address. One table of quality texts serves the
 * check, the tray line and the summary. Measurements that cannot be read become null there instead
 * of failing the request.
 */
#include "diagnostics/connection.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/text.hpp"
#include "base/url.hpp"
#include "platform/os_facts.hpp"
#include "shell/bridge_addresses.hpp"

namespace qv {
namespace {

struct QualityTexts {
  std::string_view quality, tray, label, text;
};
// The quality names here are also the accepted inputs of connection_quality, so a new row widens
// what is accepted. "unknown" has to stay at index 4, because texts_of falls back to that index.
constexpr QualityTexts qualities[] = {
    {"good", "Gut", "App-Verbindung stabil", "QuenToriva ist erreichbar."},
    {"slow", "Langsam", "App-Verbindung langsam", "QuenToriva ist erreichbar, reagiert aber langsamer."},
    {"poor", "Instabil", "App-Verbindung instabil", "Die Verbindung zu QuenToriva schwankt derzeit."},
    {"offline", "Offline", "App-Verbindung offline", "QuenToriva ist derzeit nicht erreichbar."},
    {"unknown", "Wird geprüft", "Verbindung", "Verbindungszustand wird geprüft."},
};

const QualityTexts& texts_of(std::string_view quality) {
  for (const auto& entry : qualities) {
    if (entry.quality == quality) return entry;
  }
  return qualities[4];
}

// A type without its own label, "none" included, reads "Netzwerk".
std::string_view type_label(std::string_view type) {
  if (type == "wifi") return "WLAN";
  if (type == "cellular") return "Mobilfunk";
  if (type == "ethernet") return "LAN";
  return "Netzwerk";
}

bool blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

Json millis_or_null(const std::optional<std::string>& value) {
  const auto millis = connection_millis(value);
  return millis ? Json(*millis) : Json(nullptr);
}

// Takes the whole text or nothing: "12.5" gives 12.5, while "12.5 Mb" leaves characters over and
// "+5" is refused by from_chars, so both give null.
Json downlink_or_null(const std::optional<std::string>& value) {
  if (!value || value->empty()) return nullptr;
  double number = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), number);
  if (error != std::errc{} || end != value->data() + value->size()) return nullptr;
  // from_chars also reads "inf" and "nan", which JSON cannot hold as numbers, so finiteness is
  // tested besides the range of 0 to 100000.
  if (!std::isfinite(number) || number < 0 || number > 100000) return nullptr;
  return number;
}

}  // namespace

NetworkProfile network_profile_from(const std::optional<platform::InternetProfile>& reported) {
  NetworkProfile profile;
  if (!reported) return profile;
  using platform::ConnectivityLevel, platform::NetworkCost, platform::NetworkKind;
  // Any kind other than WLAN and WWAN counts as ethernet; "none" is left to the profile returned
  // when nothing is reported.
  profile.connection_type = reported->kind == NetworkKind::wlan   ? "wifi"
                            : reported->kind == NetworkKind::wwan ? "cellular"
                                                                  : "ethernet";
  switch (reported->connectivity) {
    case ConnectivityLevel::local: profile.connectivity = "local"; break;
    case ConnectivityLevel::constrained: profile.connectivity = "constrained"; break;
    case ConnectivityLevel::internet: profile.connectivity = "internet"; break;
    case ConnectivityLevel::none: profile.connectivity = "none"; break;
  }
  // Bars are kept for wireless types only. A count of 0 is treated as not reported, and larger
  // counts are capped to fit the "/5" of the tray line: 7 becomes 5.
  if (profile.connection_type != "ethernet" && reported->signal_bars && *reported->signal_bars > 0) {
    profile.signal_bars = std::min<std::uint32_t>(*reported->signal_bars, 5);
  }
  profile.metered = reported->cost == NetworkCost::fixed || reported->cost == NetworkCost::variable;
  profile.roaming = reported->roaming;
  // Derived from the connectivity, so a network that reaches only local devices still counts as
  // connected.
  profile.connected = profile.connectivity != "none";
  return profile;
}

NetworkProfile read_network_profile() { return network_profile_from(platform::internet_connection_profile()); }

std::string network_profile_json(const NetworkProfile& profile) {
  // ordered_json keeps the order of insertion, so the order of these assignments is the order of
  // the keys in the output.
  nlohmann::ordered_json record;
  record["connected"] = profile.connected;
  record["connectionType"] = profile.connection_type;
  record["connectivity"] = profile.connectivity;
  record["signalBars"] = profile.signal_bars ? nlohmann::ordered_json(*profile.signal_bars) : nlohmann::ordered_json(nullptr);
  record["metered"] = profile.metered;
  record["roaming"] = profile.roaming;
  return record.dump();
}

// The comparison is exact and case-sensitive: "slow" passes, "Slow" gives nothing. A missing value
// is accepted, an empty one is not.
std::optional<std::string> connection_quality(const std::optional<std::string>& value) {
  if (!value) return std::string("unknown");
  for (const auto& entry : qualities) {
    if (entry.quality == *value) return *value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> connection_millis(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  // from_chars knows no plus sign, so a single one is removed first: "+35" gives 35, while "++35"
  // still holds a sign and is refused by the digit check.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Digits too many for 64 bits are reported as an error by from_chars; smaller numbers still have
  // to pass the limit, so 60000 is accepted and 60001 is not.
  if (error != std::errc{} || end != digits.data() + digits.size() || number > 60000) return std::nullopt;
  return number;
}

std::string connection_tray_line(const NetworkProfile& profile, std::string_view quality,
                                 std::optional<std::uint64_t> server_rtt) {
  std::string line = "Verbindung: " + std::string(type_label(profile.connection_type)) + ": " +
                     std::string(texts_of(quality).tray);
  // Presence decides, not the value: a measured 0 is shown as "0 ms", and a missing value drops
  // its whole section.
  if (server_rtt) line += " · " + std::to_string(*server_rtt) + " ms";
  if (profile.signal_bars) line += " · Signal " + std::to_string(*profile.signal_bars) + "/5";
  return line;
}

// The quality is copied into the record as received, so the caller has to run it through
// connection_quality first; texts_of alone would hide an unlisted name behind the "unknown" texts.
Json connection_summary(const Url& url) {
  const std::string quality = query_value(url, "quality").value_or("unknown");
  const auto& defaults = texts_of(quality);
  const auto label = query_value(url, "label");
  const auto text = query_value(url, "text");
  Json summary = Json::object();
  summary["browserRtt"] = millis_or_null(query_value(url, "browserRtt"));
  summary["connectionType"] = query_value(url, "connectionType").value_or("unknown");
  summary["downlink"] = downlink_or_null(query_value(url, "downlink"));
  summary["effectiveType"] = query_value(url, "effectiveType").value_or("");
  summary["jitter"] = millis_or_null(query_value(url, "jitter"));
  // A label of nothing but whitespace counts as missing and gets the table's text; any other is
  // passed on untrimmed.
  summary["label"] = label && !blank(*label) ? *label : std::string(defaults.label);
  summary["quality"] = quality;
  summary["serverRtt"] = millis_or_null(query_value(url, "serverRtt"));
  summary["text"] = text && !blank(*text) ? *text : std::string(defaults.text);
  return summary;
}

}  // namespace qv
