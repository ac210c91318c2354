#include "app/main_window.hpp"

#include "base/output.hpp"
#include "base/url.hpp"
#include "build_settings.hpp"
#include "platform/event_loop.hpp"
#include "platform/tray.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "config/app_config.hpp"
#include "shell/app.hpp"
#include "shell/bridge_addresses.hpp"
#include "tabs/tab_activation.hpp"

namespace qv {
namespace {

constexpr std::string_view unsafe_path = "QuenToriva: Unsicherer interner Zielpfad wurde verworfen.";

void open_in_main_webview(App& app, const Url& target, std::string activation_token) {
  show_main_window(app, std::move(activation_token));
  (void)activate_tab(app, main_window_label);
  if (!platform::webview_exists(main_window_label)) {
    err_line("QuenToriva Deep Link: Haupt-WebView nicht gefunden.");
    return;
  }
  if (auto done = platform::navigate(main_window_label, target); !done) {
    err_line("QuenToriva Deep Link: Ziel konnte nicht geöffnet werden: " + done.error().message);
  }
}

// How many layers of escapes a path may hold before it is refused unread.
constexpr int max_decoding_rounds = 16;

// Whether a page address's path reaches a bridge route once its escapes are decoded, layer by layer,
// each time normalised again by the URL parser (dot segments, backslashes, "%2F" separators). The
// query stays the address's own. A path still changing after the last round counts as one.
bool decodes_to_bridge_route(const Url& page) {
  const std::string origin = "https://" + page.hostname();
  std::string path = page.path;
  for (int round = 0; round < max_decoding_rounds; ++round) {
    auto normalised = parse_url(origin + percent_decode(path));
    if (!normalised) return true;
    if (normalised->path == path) return false;
    Url candidate = page;
    candidate.path = normalised->path;
    if (!is_internal_page_url(candidate)) return true;
    path = std::move(normalised->path);
  }
  return true;
}

}  // namespace

void show_main_window(App& app, std::string activation_token) {
  if (!platform::is_main_thread()) {
    (void)platform::run_on_main([&app, token = std::move(activation_token)] { show_main_window(app, token); });
    return;
  }
  if (!platform::webview_exists(main_window_label)) return;
  (void)platform::window_unminimize(main_window_label);
  (void)platform::window_show(main_window_label);
  (void)platform::window_focus(main_window_label, activation_token);
}

void send_main_window_to_background() {
  if (platform::tray_registered()) {
    (void)platform::window_hide(main_window_label);
  } else {
    (void)platform::window_minimize(main_window_label);
  }
}

void minimise_hidden_main_window() {
  // Minimised before it is shown, so that it never appears on screen.
  (void)platform::window_minimize(main_window_label);
  (void)platform::window_show(main_window_label);
}

bool window_state_filter(std::string_view label) { return label == main_window_label; }

bool is_internal_path(std::string_view path) {
  return !path.empty() && path.size() <= 2048 && path[0] == '/' && !path.starts_with("//") &&
         path.find('\0') == std::string_view::npos;
}

void navigate_main_to_internal_path(App& app, std::string_view path, std::string activation_token) {
  if (!is_internal_path(path)) {
    err_line(unsafe_path);
    return;
  }
  const auto base = parse_url(service_base_address());
  if (!base) return;
  auto joined = parse_url(path, &*base);
  if (!joined || joined->scheme != "https" || joined->host != build::service_host) return;
  // Only page addresses: never a bridge route, however the path spells it.
  if (!is_internal_page_url(*joined) || decodes_to_bridge_route(*joined)) {
    err_line(unsafe_path);
    return;
  }
  auto queued = platform::run_on_main([&app, target = std::move(*joined), token = std::move(activation_token)] {
    open_in_main_webview(app, target, token);
  });
  if (!queued) {
    err_line("QuenToriva Deep Link: Navigation konnte nicht in den Hauptthread eingereiht werden: " + queued.error().message);
  }
}

}  // namespace qv
