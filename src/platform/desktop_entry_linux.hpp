// Desktop entry files on Linux: the XDG autostart entry that starts the program at sign-in and the
// user's application entry that carries the deep-link scheme and the jump-list tasks as desktop
// actions. Exec lines are quoted by the Desktop Entry rules so that any program path round-trips.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace qv::platform::xdg {

// One argument as the Exec key wants it: bare when it holds no reserved character, else in double
// quotes with `"`, `` ` ``, `$` and `\` escaped; `%` doubled either way.
std::string exec_argument(std::string_view argument);

// The value of an Exec key running `arguments` (the string-value escapes applied on top).
// `field_code`, when not empty, is appended unquoted ("%u").
std::string exec_value(const std::vector<std::string>& arguments, std::string_view field_code = {});

// The arguments an Exec value stands for; field codes other than "%%" stay as written. Malformed
// values (an open quote, a reserved character outside quotes, a bad escape) are errors.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> parse_exec_value(std::string_view value);

// The keys of group `group` of a desktop file, values as written (escapes not undone); none when
// the group is missing.
std::optional<std::map<std::string, std::string, std::less<>>> read_group(std::string_view text,
                                                                          std::string_view group);

// The autostart entry that runs `program --autostart`; its window's class is `app_identifier`.
std::string autostart_entry(const std::filesystem::path& program, std::string_view name,
                            std::string_view app_identifier);

// Whether `text` is an entry that starts `program --autostart` and is neither hidden (Hidden=true) nor
// switched off by the desktop's start-up settings (X-GNOME-Autostart-enabled=false).
bool autostart_entry_active(std::string_view text, const std::filesystem::path& program);

struct DesktopAction {
  std::string id;  // letters, digits and '-'
  std::string name;
  std::vector<std::string> arguments;  // program first
};

// The application entry: started with a deep-link address ("%u"), registered for `schemes`, with
// `actions` as desktop actions, the product's name, icon and window class (its application
// identifier) and menu categories. The package's entry is made by it too, so that the user's entry of the same name
// differs only in the program and the actions.
std::string application_entry(const std::filesystem::path& program, const Product& product,
                              const std::vector<std::string>& schemes, const std::vector<DesktopAction>& actions);

// A desktop action id for `argument` ("--jump=learn" → "jump-learn"), unique among `taken`.
std::string action_id(std::string_view argument, const std::vector<DesktopAction>& taken);

// $XDG_CONFIG_HOME when absolute, else ~/.config; $XDG_DATA_HOME when absolute, else ~/.local/share.
std::optional<std::filesystem::path> config_home();
std::optional<std::filesystem::path> data_home();

// `folder`/<app_identifier>.desktop; an identifier that is no file name is an error.
[[nodiscard]] std::expected<std::filesystem::path, std::string> desktop_file(const std::filesystem::path& folder,
                                                               std::string_view app_identifier);

// Start at sign-in through `config`/autostart/<app_identifier>.desktop. Anything there but a regular
// file (a folder, a FIFO, a device) is an error; a file of several MiB is no entry of ours.
[[nodiscard]] std::expected<bool, std::string> autostart_enabled(const std::filesystem::path& config, std::string_view app_identifier,
                                                   const std::filesystem::path& program);
[[nodiscard]] std::expected<void, std::string> enable_autostart(const std::filesystem::path& config, std::string_view app_identifier,
                                                  const std::filesystem::path& program, std::string_view name);
[[nodiscard]] std::expected<void, std::string> disable_autostart(const std::filesystem::path& config,
                                                   std::string_view app_identifier);

// The one writer of `data`/applications/<product.app_identifier>.desktop: each call replaces the schemes
// or the actions it is given (the others stay as the file holds them). The file is written only when
// its text changes; true when it was. Any thread.
[[nodiscard]] std::expected<bool, std::string> update_application_entry(const std::filesystem::path& data, const Product& product,
                                                          const std::filesystem::path& program,
                                                          std::optional<std::vector<std::string>> schemes,
                                                          std::optional<std::vector<DesktopAction>> actions);

}  // namespace qv::platform::xdg
