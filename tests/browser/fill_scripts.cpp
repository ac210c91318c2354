// Writes the filled page initialisation script for the browser suite: a fixed record, a hostile
// record (markup, line separators, quotes, invalid UTF-8) with the JSON the page must read back, and
// the values the suite needs to recognise the bridge addresses.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.hpp"
#include "build_settings.hpp"
#include "config/app_config.hpp"
#include "platform/webviews.hpp"
#include "shell/bridge_addresses.hpp"
#include "shell/init_script.hpp"
#include "tabs/tab_activation.hpp"

namespace {

// Fills the main initialisation script twice, once from a plain record and once from one full of
// text that breaks careless embedding, and fills the channel script, all with one fixed secret.
// The plain main script is then reused as the body of a child tab's script. Nothing is written
// until every script has been filled. Beside the scripts go two JSON files: the hostile record as
// the page should read it back, and the secret, addresses, routes and plain record to compare
// against.
constexpr std::string_view test_secret = "0123456789abcdef0123456789abcdef";

// Also written to config.json as "record", so what the page reads from main.js can be compared
// field by field. The identifier and callback path come from the program's constants, the rest is
// literal.
qv::Json fixed_record() {
  qv::Json record = qv::Json::object();
  record["architecture"] = "x86_64";
  record["buildMode"] = "production";
  record["executionMode"] = "desktop";
  record["identifier"] = std::string(qv::build::app_identifier);
  record["isNative"] = true;
  record["platform"] = "windows";
  record["productName"] = "QuenToriva";
  record["runtime"] = "testruntime";
  record["version"] = "0.2.0";
  record["systemSettings"] = {{"autostartEnabled", true}, {"autostartMinimized", false}, {"closeBehavior", "background"}};
  record["pushRegistration"] = {{"callbackPath", std::string(qv::route_path::push_callback)},
                                {"challenge", "c"},
                                {"deviceId", "d"},
                                {"state", "s"}};
  return record;
}

// Starts from the fixed record, so the ordinary keys stay present. Each script payload assigns
// window.__hostile a different number, which tells which one ran.
qv::Json hostile_record() {
  qv::Json record = fixed_record();
  record["runtime"] = "</script><script>window.__hostile=1</script>";
  // Holds every JavaScript string delimiter, a template substitution and a backslash. U+2028 and
  // U+2029 are legal in JSON but ended a line inside JavaScript string literals before ES2019.
  record["version"] = "\"'`${window.__hostile=2}`\\\u2028\u2029<!--";
  record["comment"] = "*/ window.__hostile = 3; /*";
  // Bytes that can't occur in UTF-8, two sequences cut short by a letter, and an overlong form.
  // The literal is split because a hex escape takes every hex digit that follows: "\xfeb" would be
  // read as one escape.
  record["invalidUtf8"] = std::string("a\xff\xfe" "b\xc3" "c\xe2\x80" "d\xc0\xaf");
  // The length is given because construction from a plain C string would stop at the NUL and keep
  // only "nul"; 21 counts every byte, including the NUL and the final bell.
  record["controls"] = std::string("nul\0tab\tnewline\nbell\x07", 21);
  // Must come back unchanged; a fill that searched text it had already inserted would replace
  // these marks.
  record["marker"] = "__QV_BRIDGE_SECRET__ __QV_APP_INFORMATION__";
  // Puts the hostile text in keys and nested values too. HTML matches end tags without regard to
  // case and allows a space before the bracket, hence the second spelling.
  record["</script>"] = {{"\u2028key", "</SCRIPT >"}, {"nested", {1, 2.5, nullptr, false, "\u2029"}}};
  return record;
}

bool write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a full disk may only show here; the stream is therefore tested
  // afterwards. A failed open leaves the same error state.
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Returns 2 for a wrong argument count, 1 when a script can't be filled or a file can't be
// written, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  // An existing folder is no error. If it can't be created, the first write below fails and names
  // the path.
  std::filesystem::create_directories(folder, ec);

  const auto main_script = qv::fill_main_initialisation_script(fixed_record(), test_secret);
  const auto hostile_script = qv::fill_main_initialisation_script(hostile_record(), test_secret);
  const auto channel_script = qv::fill_bridge_channel_script(test_secret);
  // Goes through pointers, as a braced list of the results themselves would copy them. The
  // dereferences further down rely on this check.
  for (const auto* filled : {&main_script, &hostile_script, &channel_script}) {
    if (!*filled) {
      std::fprintf(stderr, "%s\n", (*filled).error().message.c_str());
      return 1;
    }
  }

  qv::Json routes = qv::Json::object();
  // Only the first entry names std::pair; it fixes the element type that the other braced entries
  // convert to.
  for (const auto& [name, path] : {
           std::pair{"pushClear", qv::route_path::push_clear},
           {"passkeyStart", qv::route_path::passkey_start},
           {"documentOpen", qv::route_path::document_open},
           {"externalOpen", qv::route_path::external_open},
           {"statusConnection", qv::route_path::status_connection},
           {"statusProgress", qv::route_path::status_progress},
           {"performanceLog", qv::route_path::performance_log},
           {"diagnosticsReport", qv::route_path::diagnostics_report},
           {"diagnosticsSession", qv::route_path::diagnostics_session},
           {"diagnosticsStatus", qv::route_path::diagnostics_status},
           {"diagnosticsOpenFolder", qv::route_path::diagnostics_open_folder},
           {"diagnosticsClearConfirm", qv::route_path::diagnostics_clear_confirm},
           {"systemSettingsRefresh", qv::route_path::system_settings_refresh},
           {"systemSettingsAutostart", qv::route_path::system_settings_autostart},
           {"systemSettingsAutostartBackground", qv::route_path::system_settings_autostart_background},
           {"systemSettingsCloseBehavior", qv::route_path::system_settings_close_behavior},
           {"systemWindowReset", qv::route_path::system_window_reset},
           {"windowMinimize", qv::route_path::window_minimize},
           {"windowToggleMaximize", qv::route_path::window_toggle_maximize},
           {"windowClose", qv::route_path::window_close},
           {"windowStartDragging", qv::route_path::window_start_dragging},
           {"windowState", qv::route_path::window_state},
           {"tabsOpen", qv::route_path::tabs_open},
           {"tabsActivate", qv::route_path::tabs_activate},
           {"tabsClose", qv::route_path::tabs_close},
           {"tabsState", qv::route_path::tabs_state},
           {"tabsNavigate", qv::route_path::tabs_navigate},
           {"tabsHistory", qv::route_path::tabs_history},
           {"tabProfileMenu", qv::route_path::tab_profile_menu},
       }) {
    routes[name] = std::string(path);
  }

  qv::Json config = {
      {"serviceHost", std::string(qv::build::service_host)},
      {"serviceBaseAddress", qv::service_base_address()},
      {"secretKey", std::string(qv::bridge_secret_key)},
      {"secret", std::string(test_secret)},
      {"bridgeChannel", std::string(qv::platform::bridge_channel)},
      {"bridgeMessageLimit", qv::platform::max_bridge_message},
      {"routes", routes},
      {"record", fixed_record()},
  };

  // A child tab's script: the tab prelude in front of the main script.
  const auto tab_child_script = qv::tab_child_prelude_script("tab-0123456789abcdef0123456789abcdef", *main_script);
  if (!tab_child_script) {
    std::fprintf(stderr, "%s\n", tab_child_script.error().message.c_str());
    return 1;
  }

  // Stops at the first failure and leaves the files already written. The hostile record is built
  // again here, equal to the one in hostile.js.
  const bool ok = write(folder / "main.js", *main_script) && write(folder / "hostile.js", *hostile_script) &&
                  write(folder / "channel.js", *channel_script) &&
                  write(folder / "tab-child.js", *tab_child_script) &&
                  write(folder / "hostile-expected.json", qv::dump_json(hostile_record())) &&
                  write(folder / "config.json", qv::dump_json(config));
  return ok ? 0 : 1;
}
