// The connection-status route: the page's quality into the tray's connection line, and the network
// profile and connection summary back to the pages.
#pragma once

#include <string_view>

#include "diagnostics/connection.hpp"
#include "shell/app.hpp"

namespace qv {

// Evaluated in `label` when that web view exists; failures are ignored. Main thread.
void publish_network_profile(const NetworkProfile& profile, std::string_view label);
void publish_connection_summary(const Url& url, std::string_view label);

void handle_connection_status(App& app, const RouteCall& call);

}  // namespace qv
