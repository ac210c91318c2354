/*
 * Handles a page's report about its connection. The report's address carries the quality and the
 * round-trip time; the network profile is read once, so that the tray line and the pages show the
 * same state. The profile and a summary of the address then go as scripts to the tab that reported
 * and to the main window. Without a recognised quality nothing is changed or sent.
 */
#include "app/connection_status.hpp"

#include "base/url.hpp"
#include "config/app_config.hpp"
#include "platform/webviews.hpp"
#include "push/context.hpp"
#include "push/tray_status.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/init_script.hpp"

namespace qv {
namespace {

// A label without a web view drops the script, so callers need not check first.
void evaluate_if_present(std::string_view label, std::string script) {
  if (platform::webview_exists(label)) (void)platform::evaluate_script(label, std::move(script));
}

}  // namespace

void publish_network_profile(const NetworkProfile& profile, std::string_view label) {
  evaluate_if_present(label,
                      guarded_page_call("__quentorivaApplyWindowsNetworkProfile", network_profile_json(profile)));
}

void publish_connection_summary(const Url& url, std::string_view label) {
  evaluate_if_present(label,
                      "document.dispatchEvent(new CustomEvent('quentoriva:windows-connection-summary', { detail: " +
                          dump_json_for_script(connection_summary(url)) + " }));");
}

void handle_connection_status(App& app, const RouteCall& call) {
  const auto quality = connection_quality(query_value(call.url, "quality"));
  if (!quality) return;
  const auto server_rtt = connection_millis(query_value(call.url, "serverRtt"));
  const NetworkProfile profile = read_network_profile();
  if (app.push_context) set_tray_connection_line(*app.push_context, connection_tray_line(profile, *quality, server_rtt));
  const std::string target =
      app.resolve_source_tab ? app.resolve_source_tab(app, call.url) : std::string(main_window_label);
  publish_network_profile(profile, target);
  publish_connection_summary(call.url, target);
  // When the report resolved to the main window itself, it has both already; a second round would
  // dispatch the summary event there twice.
  if (target != main_window_label) {
    publish_network_profile(profile, main_window_label);
    publish_connection_summary(call.url, main_window_label);
  }
}

}  // namespace qv
