#include "diagnostics/sanitiser.hpp"

#include <algorithm>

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

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

// Where an address written in text ends: white space, controls and what an address never holds
// unescaped.
bool ends_address(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

constexpr std::string_view bridge_path_start = "/windows-app/";

// At `colon`, the ":" of an address: the start of its scheme and of its authority, or none. An
// address is a scheme followed by "//" (or backslashes), or a special scheme (http, https, ws, wss,
// ftp) followed by any slashes, as the address standard reads them.
struct AddressStart {
  std::size_t scheme;
  std::size_t authority;
};

std::optional<AddressStart> address_at(std::string_view text, std::size_t colon, std::size_t lowest) {
  std::size_t scheme = colon;
  while (scheme > lowest && is_scheme_char(text[scheme - 1])) --scheme;
  while (scheme < colon && !((text[scheme] >= 'a' && text[scheme] <= 'z') || (text[scheme] >= 'A' && text[scheme] <= 'Z'))) {
    ++scheme;
  }
  if (scheme == colon) return std::nullopt;
  std::size_t authority = colon + 1;
  while (authority < text.size() && is_slash(text[authority])) ++authority;
  const std::string name = ascii_lowercase(text.substr(scheme, colon - scheme));
  const bool special = name == "http" || name == "https" || name == "ws" || name == "wss" || name == "ftp";
  if (!special && authority - (colon + 1) < 2) return std::nullopt;
  return AddressStart{scheme, authority};
}

// The address text without its query and fragment, and without user information before its host.
std::string cleaned_address_text(std::string_view address, std::optional<std::size_t> authority) {
  std::string_view kept = address.substr(0, address.find_first_of("?#"));
  if (!authority || *authority > kept.size()) return std::string(kept);
  const std::size_t host_end = std::min(kept.size(), kept.find_first_of("/\\", *authority));
  const std::size_t at = kept.substr(0, host_end).rfind('@');
  if (at == std::string_view::npos || at < *authority) return std::string(kept);
  return std::string(kept.substr(0, *authority)) + std::string(kept.substr(at + 1));
}

// Every address in free text, written with a scheme, as "//" and a host, or as a bridge path, loses
// its query, its fragment and its user information; the rest of the text stays as it is.
std::string clean_addresses_in_text(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::optional<std::size_t> start;
    std::optional<std::size_t> authority;
    if (text[at] == ':') {
      if (const auto address = address_at(text, at, copied)) {
        start = address->scheme;
        authority = address->authority - address->scheme;
      }
    } else if (text.substr(at).starts_with("//") &&
               (at == 0 || !(is_scheme_char(text[at - 1]) || is_slash(text[at - 1]) || text[at - 1] == ':'))) {
      start = at;  // an address without its scheme
      authority = 2;
    } else if (text.substr(at).starts_with(bridge_path_start)) {
      start = at;
    }
    if (!start) {
      ++at;
      continue;
    }
    std::size_t end = at + 1;
    while (end < text.size() && !ends_address(text[end])) ++end;
    out.append(text.substr(copied, *start - copied));
    out += cleaned_address_text(text.substr(*start, end - *start), authority);
    copied = at = end;
  }
  out.append(text.substr(copied));
  return out;
}

// An address loses its query, fragment and user information; one that does not parse is cut at its
// first "?" or "#", so what follows there never reaches the log, and an address within the rest
// loses its user information. What is left may parse (a blank before the "?" kept it from
// parsing): then it is cleaned as an address.
std::string sanitize_address(const std::string& text) {
  if (auto url = parse_url(text)) return cleaned_address(std::move(*url));
  std::string cut = clean_addresses_in_text(text.substr(0, text.find_first_of("?#")));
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
    return Json(truncate_with_ellipsis(clean_addresses_in_text(text), 12288));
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
