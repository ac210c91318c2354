/*
 * Shows report documents in a single window that is reused once it exists. A route call checks the
 * address, then either navigates the existing window or stores the address in
 * app.document_window.pending and queues a build on the main thread. The build takes the address
 * out of that slot, so a filled slot means a build is on its way. After that, the navigation
 * policy decides on each address the window's web view asks about.
 */
#include "shell/document_window.hpp"

#include <memory>
#include <optional>
#include <string>

#include "base/output.hpp"
#include "base/thread.hpp"
#include "base/url.hpp"
#include "config/app_context.hpp"
#include "platform/event_loop.hpp"
#include "platform/opener.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "shell/app.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/dispatcher.hpp"

namespace qv {
namespace {

constexpr std::string_view report_path = "/auswertungen-druck/";
constexpr std::size_t token_length = 32;
constexpr std::string_view open_failed = "QuenToriva: Dokumentfenster konnte nicht geöffnet werden: ";

bool is_ascii_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Swapping with an empty optional reads and clears the slot within one change, so no address
// stored in between can be lost.
std::optional<std::string> take_pending(App& app) {
  std::optional<std::string> address;
  app.document_window.pending.change([&](std::optional<std::string>& pending) { address.swap(pending); });
  return address;
}

void show_document_window(const Url& url) {
  (void)platform::navigate(document_window_label, url);
  (void)platform::window_unminimize(document_window_label);
  (void)platform::window_show(document_window_label);
  (void)platform::window_focus(document_window_label);
}

// Main thread: builds the window with the latest requested address.
void build_document_window(App& app) {
  // Taken before any early return below, so a build that fails still leaves the slot empty and the
  // next request can start a new one.
  const std::optional<std::string> address = take_pending(app);
  if (!address) return;
  const auto url = parse_url(*address);
  if (!url) return;
  // The window may have come into being after the build was queued; it is then navigated instead
  // of being created a second time under the same label.
  if (platform::window_exists(document_window_label)) {
    show_document_window(*url);
    return;
  }

  platform::WindowSpec window;
  window.label = std::string(document_window_label);
  window.title = "QuenToriva – Dokument";
  window.width = 1280;
  window.height = 900;
  window.min_width = 900;
  window.min_height = 650;
  window.centered = true;
  platform::WebViewSpec webview;
  webview.label = window.label;
  webview.url = url->href();
  webview.on_navigation = document_window_navigation_policy;
  if (auto built = platform::create_window(window, std::move(webview)); !built) {
    err_line(std::string(open_failed) + built.error().message);
    return;
  }
  if (app.context != nullptr && app.context->default_window_icon) {
    const auto& icon = *app.context->default_window_icon;
    // The icon is optional: a failure is printed and the window stays open.
    if (auto set = platform::window_set_icon(document_window_label, {icon.pixels, icon.width, icon.height}); !set) {
      err_line("QuenToriva: Symbol des Dokumentfensters konnte nicht gesetzt werden: " + set.error().message);
    }
  }
  (void)platform::window_focus(document_window_label);
}

}  // namespace

bool is_report_document_url(const Url& url) {
  if (!is_service_url(url) || url.path != report_path) return false;
  bool marked = false;
  // Any pair may carry the mark, so "trelvin_reports_pdf=0&trelvin_reports_pdf=1" passes. The
  // token below is stricter: only its first value counts, even if a later one would fit.
  for (const auto& [name, value] : parse_form_urlencoded(url.query.value_or(""))) {
    if (name == "trelvin_reports_pdf" && value == "1") {
      marked = true;
      break;
    }
  }
  if (!marked) return false;
  const auto token = query_value(url, "pv_reports_pdf_token");
  if (!token || token->size() != token_length) return false;
  for (char c : *token) {
    if (!is_ascii_alphanumeric(c)) return false;
  }
  return true;
}

bool document_window_navigation_policy(const platform::NavigationRequest& request) {
  const Url& url = request.url;
  // Tested before the frame kind, so a report document also loads in a subframe, where other
  // addresses except about:blank are refused.
  if (is_report_document_url(url)) return true;
  if (url.href() == "about:blank") return true;
  // Has to come before the switch and the open_url call below, so that an address with this key
  // never reaches the default browser.
  if (carries_bridge_secret_key(url)) return false;
  const std::string_view scheme = url.scheme;
  const bool web = scheme == "http" || scheme == "https";
  switch (request.frame) {
    case platform::FrameKind::sub:
      return false;  // a frame inside the report never opens anything outside
    case platform::FrameKind::unknown:
      // Maybe an embedded frame: an https address loads, and the engine asks again as top at the
      // response. The rest opens only as the user's click.
      if (scheme == "https") return true;
      if (!request.user_gesture) return false;
      break;
    case platform::FrameKind::top:
      break;
  }
  // Reached only for the top frame or for a user's click in an unknown frame. The navigation is
  // cancelled whether or not the opening succeeds.
  if (web || scheme == "tel" || scheme == "mailto") (void)platform::open_url(url);
  return false;
}

void handle_document_route(App& app, const Url& url) {
  const auto value = query_value(url, "url");
  if (!value) return;
  const auto target = parse_url(*value);
  if (!target) return;
  if (!is_report_document_url(*target)) {
    err_line("QuenToriva: Unsicheres Dokumentziel wurde verworfen.");
    return;
  }
  if (platform::window_exists(document_window_label)) {
    show_document_window(*target);
    return;
  }
  // While a build is on its way, the later address replaces the earlier one and no second build starts.
  bool start = false;
  const bool stored = app.document_window.pending.change([&](std::optional<std::string>& pending) {
    // If A and then B are requested before the build runs, A finds the slot empty and starts the
    // build; B finds it filled and only replaces the address, so the one build loads B.
    start = !pending.has_value();
    pending = target->href();
  });
  if (!stored || !start) return;
  open_document_window(app);
}

void open_document_window(App& app) {
  // Built in a task of its own, after the navigation decision that asked for it.
  auto queued = platform::run_on_main([&app] { build_document_window(app); });
  // The slot must be emptied when no task will run. A leftover address would look like a build on
  // its way, and no later request would start one.
  if (!queued) {
    (void)take_pending(app);
    err_line(std::string(open_failed) + queued.error().message);
  }
}

}  // namespace qv
