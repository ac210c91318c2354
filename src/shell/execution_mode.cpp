/*
 * Tells the running mode from two facts, the package identity and the program path. Both the
 * detection and the setting of an explicit id rely on current_app_user_model_id, so a blank id
 * counts as no package in either case.
 */
#include "shell/execution_mode.hpp"

#include "base/text.hpp"
#include "build_settings.hpp"
#include "platform/os_facts.hpp"

namespace qv {

std::optional<std::string> current_app_user_model_id() {
  std::optional<std::string> id = platform::package_app_user_model_id();
  if (!id) return std::nullopt;
  std::string text = repair_utf8(*id);
  if (trim_unicode_whitespace(text).empty()) return std::nullopt;
  return text;
}

ExecutionMode execution_mode_for(bool package_identity, std::string_view program_path) {
  if (!package_identity) return {"desktop", "Desktop-Installation ohne Store-Paket"};
  const std::string lowered = ascii_lowercase(program_path);
  // The backslashes on both sides demand a whole folder name: "C:\Program
  // Files\WindowsApps\x\a.exe" matches, "C:\WindowsAppsOld\a.exe" does not.
  if (lowered.find("\\windowsapps\\") != std::string::npos) return {"store", "Microsoft Store"};
  return {"packaged-debug", "Paketierter Debug-Build"};
}

ExecutionMode detect_execution_mode() {
  const bool package_identity = current_app_user_model_id().has_value();
  auto path = platform::current_executable_path();
  // An unreadable path becomes empty text, which makes a packaged process "packaged-debug", never
  // "store".
  const std::string text = path ? repair_utf8(path->string()) : std::string();
  return execution_mode_for(package_identity, text);
}

void ensure_app_user_model_id() {
  if (current_app_user_model_id()) return;
  (void)platform::set_process_app_user_model_id(build::app_identifier);
}

}  // namespace qv
