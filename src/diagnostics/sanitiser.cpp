#include "diagnostics/sanitiser.hpp"

#include "base/text.hpp"
#include "base/url.hpp"
#include "diagnostics/context.hpp"
#include "diagnostics/crash_log.hpp"

namespace qv {
namespace {

constexpr std::uint64_t deepest_kept = 5;
constexpr std::size_t elements_kept = 24;
constexpr std::size_t entries_looked_at = 64;
constexpr std::string_view cut_marker = "[gekürzt]";

bool is_redacted(std::string_view lowered_key) {
  for (const auto fragment : redacted_key_fragments) {
    if (lowered_key.find(fragment) != std::string_view::npos) return true;
  }
  return false;
}

std::string cleaned_address(Url url) {
  url.query.reset();
  url.fragment.reset();
  url.username.clear();  // a password in the address is as secret as one in the query
  url.password.clear();
  return truncate_with_ellipsis(url.href(), 512);
}

// Drops what stands between the scheme and the last "@", so no user information is left to read.
void drop_user_information(std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return;
  const auto host = text.find_first_not_of("/\\", colon + 1);
  const auto at = text.rfind('@');
  if (host != std::string::npos && at != std::string::npos && at >= host) text.erase(host, at + 1 - host);
}

// An address loses its query, fragment and user information; one that does not parse is cut at its
// first "?" or "#", so what follows there never reaches the log, and loses what may be user
// information. What is left may parse (a blank before the "?" kept it from parsing): then it is
// cleaned as an address.
std::string sanitize_address(const std::string& text) {
  if (auto url = parse_url(text)) return cleaned_address(std::move(*url));
  std::string cut = text.substr(0, text.find_first_of("?#"));
  if (auto url = parse_url(cut)) return cleaned_address(std::move(*url));
  drop_user_information(cut);
  if (auto url = parse_url(cut)) return cleaned_address(std::move(*url));
  return truncate_with_ellipsis(cut, 512);
}

}  // namespace

Json sanitize_crash_array(const Json& elements, std::uint64_t depth) {
  Json out = Json::array();
  std::size_t taken = 0;
  for (const auto& element : elements) {
    if (taken++ == elements_kept) break;
    out.push_back(sanitize_crash_value(element, std::nullopt, depth + 1));
  }
  return out;
}

Json sanitize_crash_value(const Json& value, std::optional<std::string_view> key, std::uint64_t depth) {
  if (depth > deepest_kept) return Json(cut_marker);
  if (value.is_null() || value.is_boolean() || value.is_number()) return value;
  if (value.is_string()) {
    const std::string lowered = ascii_lowercase(key.value_or(""));
    const auto& text = value.get_ref<const std::string&>();
    if (lowered.find("url") != std::string::npos || lowered == "source") return Json(sanitize_address(text));
    return Json(truncate_with_ellipsis(text, 12288));
  }
  if (value.is_array()) return sanitize_crash_array(value, depth);
  if (value.is_object()) {
    Json out = Json::object();
    std::size_t seen = 0;
    for (auto entry = value.begin(); entry != value.end() && seen < entries_looked_at; ++entry, ++seen) {
      if (is_redacted(ascii_lowercase(entry.key()))) continue;
      out[truncate_with_ellipsis(entry.key(), 128)] = sanitize_crash_value(entry.value(), entry.key(), depth + 1);
    }
    return out;
  }
  return Json(nullptr);  // binary values do not come from JSON text
}

std::expected<Json, std::string> page_crash_record(std::optional<std::string_view> payload,
                                                   std::uint64_t received_at_unix_ms) {
  if (!payload) return std::unexpected(std::string("Der QuenToriva-Crashbericht fehlt."));
  if (payload->empty() || payload->size() > page_report_limit) {
    return std::unexpected(std::string("Der QuenToriva-Crashbericht besitzt eine ungültige Größe."));
  }
  auto parsed = parse_json_last_key_wins(*payload);
  if (!parsed) return std::unexpected("Der QuenToriva-Crashbericht enthält kein gültiges JSON: " + parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("Der QuenToriva-Crashbericht muss ein JSON-Objekt sein."));
  Json record = sanitize_crash_value(*parsed, std::nullopt, 0);
  record["receivedAtUnixMs"] = received_at_unix_ms;
  record["nativeAppVersion"] = native_app_version;
  if (dump_json(record).size() > page_report_limit) {
    return std::unexpected(std::string("Der normalisierte QuenToriva-Crashbericht ist zu groß."));
  }
  return record;
}

std::expected<void, std::string> store_page_crash_report(const DiagnosticsContext& context,
                                                         std::optional<std::string_view> payload) {
  auto record = page_crash_record(payload, unix_millis_now());
  if (!record) return std::unexpected(record.error());
  return append_crash_record(context, *record);
}

}  // namespace qv
