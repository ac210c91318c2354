/*
 * Decides which addresses handed to the program are deep links and where they lead. The configured
 * schemes are checked and lowered in one place, and registration, the scheme test and argument
 * handling all build on that list. Arguments of a start are filtered by scheme, parsed, and sorted
 * by host into the login or a page of the main window. An unusable configuration leaves the list
 * empty, so no argument counts as a deep link.
 */
#include "app/deep_links.hpp"

#include <algorithm>

#include "app/main_window.hpp"
#include "base/output.hpp"
#include "base/url.hpp"
#include "config/app_config.hpp"
#include "config/app_context.hpp"
#include "platform/desktop_integration.hpp"
#include "push/context.hpp"
#include "push/login.hpp"
#include "shell/app.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/jump_list.hpp"

namespace qv {
namespace {

constexpr std::string_view deep_link_prefix = "QuenToriva Deep Link: ";
constexpr std::string_view facility_key = "deep-link";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// An ASCII letter, then letters, digits, '+', '-' or '.'.
bool is_scheme_text(std::string_view text) {
  // The emptiness test comes first: it keeps text[0] and begin() + 1 below within the text.
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !letter(text[0])) return false;
  return std::all_of(text.begin() + 1, text.end(), [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// The reason for an unusable entry is dropped here; only registration reports it. The
// configuration is read anew on each call.
std::vector<std::string> schemes_of(const App& app) {
  if (app.context == nullptr) return {};
  return configured_deep_link_schemes(app.context->config).value_or(std::vector<std::string>{});
}

}  // namespace

std::expected<std::vector<std::string>, std::string> configured_deep_link_schemes(const ApplicationConfig& config) {
  const auto entry = config.facility_settings.find(std::string(facility_key));
  if (entry == config.facility_settings.end()) {
    return std::unexpected(std::string("Die Konfiguration nennt kein Deep-Link-Schema; es wird keines registriert."));
  }
  const std::string malformed = "Der Deep-Link-Eintrag der Konfiguration ist ungültig; es wird kein Schema registriert.";
  const nlohmann::json& value = entry->second;
  if (!value.is_object()) return std::unexpected(malformed);
  const auto desktop = value.find("desktop");
  if (desktop == value.end() || !desktop->is_object()) return std::unexpected(malformed);
  const auto listed = desktop->find("schemes");
  if (listed == desktop->end() || !listed->is_array() || listed->empty()) return std::unexpected(malformed);
  std::vector<std::string> schemes;
  for (const nlohmann::json& scheme : *listed) {
    // One bad scheme refuses the whole list: ["abc", "1x"] gives the error, not "abc" alone,
    // because "1x" starts with a digit.
    if (!scheme.is_string() || !is_scheme_text(scheme.get_ref<const std::string&>())) return std::unexpected(malformed);
    // Lowered once here, so that later comparisons with a lowered scheme can be exact. Duplicates
    // are kept.
    std::string lower = scheme.get<std::string>();
    std::ranges::transform(lower, lower.begin(), ascii_lower);
    schemes.push_back(std::move(lower));
  }
  return schemes;
}

void register_configured_deep_link_schemes(const ApplicationConfig& config) {
  const auto schemes = configured_deep_link_schemes(config);
  if (!schemes) {
    err_line(std::string(deep_link_prefix) + schemes.error());
    return;
  }
  if (auto registered = platform::register_deep_link_schemes(*schemes); !registered) {
    err_line(std::string(deep_link_prefix) + registered.error().message);
  }
}

bool is_deep_link_scheme(const App& app, std::string_view scheme) {
  const std::vector<std::string> schemes = schemes_of(app);
  return std::ranges::find(schemes, scheme) != schemes.end();
}

void handle_deep_link_arguments(App& app, const std::vector<std::string>& arguments) {
  const std::vector<std::string> schemes = schemes_of(app);
  // Index 0 is the program's own path, so the loop starts at 1; an empty list runs no round.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    const std::size_t colon = argument.find(':');
    if (colon == std::string_view::npos) continue;
    std::string scheme(argument.substr(0, colon));
    std::ranges::transform(scheme, scheme.begin(), ascii_lower);
    if (std::ranges::find(schemes, scheme) == schemes.end()) continue;
    // Any web page can launch the scheme: a malformed link is expected input.
    if (auto url = parse_url(argument)) {
      handle_deep_link(app, *url);
    } else {
      err_line(deep_link_unknown_message);
    }
  }
}

void handle_deep_link(App& app, const Url& url) {
  if (!is_deep_link_scheme(app, url.scheme)) return;
  // An address such as "abc:open" has no host to sort by and is dropped with the message.
  if (!url.host || url.host->empty()) {
    err_line(deep_link_unknown_message);
    return;
  }
  // The path must match exactly: "/callback/" falls through to the unknown-link message. Without a
  // push context the callback is dropped silently.
  if (*url.host == "auth" && url.path == "/callback") {
    if (app.push_context) complete_passkey_login(*app.push_context, url);
    return;
  }
  if (*url.host == "open") {
    // The path comes from outside; navigate_main_to_internal_path checks it and refuses what is
    // not an internal page. A link without the parameter does nothing.
    if (auto path = query_value(url, "path")) navigate_main_to_internal_path(app, *path);
    return;
  }
  err_line(deep_link_unknown_message);
}

void on_second_instance(App& app, const std::vector<std::string>& arguments, std::string activation_token) {
  // Links are handled without the activation token, which stays whole for the one branch below
  // that takes it. That branch runs even when a link was handled, so the window is raised in
  // either case.
  handle_deep_link_arguments(app, arguments);
  if (auto route = jump_argument_route(arguments)) {
    navigate_main_to_internal_path(app, *route, std::move(activation_token));
  } else {
    show_main_window(app, std::move(activation_token));
  }
}

}  // namespace qv
