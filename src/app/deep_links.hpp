// The deep-link schemes, as the configuration's "deep-link" facility entry names them, the deep links
// among the command-line arguments of this and of later starts, and what a later start hands over.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct App;
struct ApplicationConfig;
struct Url;

inline constexpr std::string_view deep_link_unknown_message = "QuenToriva: Unbekannter Deep Link wurde verworfen.";

// The schemes of the entry {"desktop": {"schemes": [...]}}, lower case, in their order. Without the
// entry, or with one of another shape, an empty list or a text that is no scheme: why, in German.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> configured_deep_link_schemes(const ApplicationConfig& config);

// Registers the configured schemes with the desktop. A missing or unusable entry (then nothing is
// registered) and a failed registration are written behind "QuenToriva Deep Link: ".
void register_configured_deep_link_schemes(const ApplicationConfig& config);

// Whether `scheme` (lower case, as parsed) is a configured deep-link scheme of the application.
bool is_deep_link_scheme(const App& app, std::string_view scheme);

// The arguments after the program's own path: each that starts with a configured scheme and ':'
// (in any letter case) is handled as a deep link; one that does not parse is dropped with the
// deep-link message.
void handle_deep_link_arguments(App& app, const std::vector<std::string>& arguments);

// Sorts one address of a configured deep-link scheme (others are ignored): "auth" completes the
// login, "open" opens its path.
void handle_deep_link(App& app, const Url& url);

// A later start of the program handed over its arguments and its activation token.
void on_second_instance(App& app, const std::vector<std::string>& arguments, std::string activation_token = {});

}  // namespace qv
