/*
 * Takes the link out of the route's `url` value, checks it and hands it to the default browser.
 * Only a failed opening is printed.
 */
#include "shell/external_links.hpp"

#include <string>

#include "base/output.hpp"
#include "base/url.hpp"
#include "platform/opener.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/dispatcher.hpp"

namespace qv {

bool is_openable_external_url(const Url& url) {
  const std::string_view scheme = url.scheme;
  if (scheme == "tel" || scheme == "mailto" || scheme == "http") return true;
  return scheme == "https" && !is_service_url(url);
}

void handle_external_link_route(App&, const Url& url) {
  const auto value = query_value(url, "url");
  if (!value || value->size() > EXTERNAL_URL_MAX_BYTES) return;
  const auto target = parse_url(*value);
  // The key is looked for in the target's own query, not in that of the route address, so the
  // bridge secret cannot leave inside a link.
  if (!target || !is_openable_external_url(*target) || carries_bridge_secret_key(*target)) return;
  if (auto opened = platform::open_url(*target); !opened) {
    err_line("QuenToriva: Externer Link konnte nicht geöffnet werden: " + opened.error().message);
  }
}

}  // namespace qv
