// The six diagnostics routes and the two page answers of the diagnostics area.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace qv {

struct Url;

inline constexpr std::string_view clear_dialog_title = "Lokale Diagnoseprotokolle löschen";
inline constexpr std::string_view clear_dialog_text =
    "Sollen alle lokalen QuenToriva-Crash- und Performanceprotokolle auf diesem PC gelöscht werden?";
inline constexpr std::string_view clear_dialog_confirm = "Löschen";
inline constexpr std::string_view clear_dialog_cancel = "Abbrechen";

// Runs the route of `url`; a success message (possibly empty) or a failure message. Main thread.
[[nodiscard]] std::expected<std::string, std::string> handle_diagnostics_route(App& app, const Url& url, std::string_view target);

// The dispatcher's part: answer target, route, and the answer or the failure line.
void run_diagnostics_route(App& app, const RouteCall& call);

// Both answer in the web view `label` when it (still) exists; from any thread (queued to the main
// thread when called elsewhere).
void publish_diagnostics_status(App& app, std::string_view label);
void emit_diagnostics_result(std::string_view label, bool success, std::string_view message);

// The confirmation dialog's answer: only the confirming button deletes.
void on_clear_diagnostics_confirmed(bool confirmed, App& app, const std::string& label);

}  // namespace qv
