// The configuration record fixed at build time: windows, security, build and facility settings.
#pragma once

#include "base/url.hpp"
#include "config/packaging.hpp"
#include "platform/types.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace qv {

// An http or https address that the web view loads unchanged.
struct ExternalAddress {
  Url url;
};

// A path into the local starter page.
struct LocalPageAddress {
  std::string path;
};

// An address of another scheme.
struct CustomSchemeAddress {
  Url url;
};

using WindowAddress = std::variant<ExternalAddress, LocalPageAddress, CustomSchemeAddress>;

// Keeps a window inside its monitor's work area, with these margins.
struct OverflowMargin {
  double width = 0;
  double height = 0;
};

enum class WindowTheme { light, dark };
enum class BackgroundThrottling { disabled, suspend, throttle };
enum class ScrollBarStyle { standard, overlay };
enum class TitleBarStyle { standard, transparent, overlay };

struct WindowEffects {
  std::vector<std::string> effects;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

// The main window's label, which its web view and the main tab carry as well.
inline constexpr std::string_view main_window_label = "main";

// One window the application may create. Sizes and positions are logical pixels.
struct WindowDefinition {
  std::string window_label = std::string(main_window_label);
  WindowAddress address = LocalPageAddress{"index.html"};
  std::string window_title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  std::optional<std::variant<bool, OverflowMargin>> overflow_guard;
  bool create_at_start = true;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool start_maximized = false;
  bool focused = true;
  bool focusable = true;
  bool visible = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<WindowTheme> theme;
  std::optional<std::array<std::uint8_t, 4>> background_color;  // RGBA
  std::optional<WindowEffects> window_effects;
  std::optional<std::string> parent_label;
  std::optional<std::string> window_class_name;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  std::optional<std::string> extra_browser_arguments;
  std::optional<std::string> proxy_address;
  std::optional<std::filesystem::path> data_folder;
  std::optional<std::array<std::uint8_t, 16>> data_store_id;
  std::optional<bool> devtools;
  bool scripts_disabled = false;
  bool browser_extensions_enabled = false;
  bool https_scheme_for_local_pages = false;
  std::optional<BackgroundThrottling> background_throttling;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::standard;
  bool autofill_enabled = true;
  bool link_preview_allowed = true;
  TitleBarStyle title_bar_style = TitleBarStyle::standard;
  std::optional<LogicalPosition> window_controls_position;
  bool title_hidden = false;
  bool accept_first_click = false;
  std::optional<std::string> tabbing_identifier;
  bool input_accessory_view_disabled = false;
  std::optional<std::string> activity_name;
  std::optional<std::string> requesting_activity_name;
  std::optional<std::string> scene_identifier;
};

// A policy as one text, or as directive name -> sources.
using ContentSecurityPolicy = std::variant<std::string, std::map<std::string, std::vector<std::string>>>;

struct LocalFileScheme {
  bool scheme_enabled = false;
  std::vector<std::string> allowed_paths;
};

// Pages reach the framework directly.
struct PlainAccess {};
// Pages reach the framework through an isolation frame built from this folder.
struct IsolationFrame {
  std::filesystem::path folder;
};

// A capability identifier, or an inline capability.
using CapabilityReference = std::variant<std::string, nlohmann::json>;

struct SecuritySettings {
  std::optional<ContentSecurityPolicy> content_security_policy;
  std::optional<ContentSecurityPolicy> development_content_security_policy;
  std::optional<std::map<std::string, std::string>> custom_headers;
  bool freeze_object_prototype = false;
  std::variant<bool, std::vector<std::string>> csp_rewrite_disabled = false;  // flag or directive names
  LocalFileScheme local_file_scheme;
  std::variant<PlainAccess, IsolationFrame> isolation;
  std::vector<CapabilityReference> capabilities;
};

// A tray icon that the framework would create by itself.
struct TrayIconSettings {
  std::filesystem::path icon_path;
  std::optional<std::string> tooltip;
};

struct AppSettings {
  std::vector<WindowDefinition> window_definitions;
  SecuritySettings security;
  std::optional<TrayIconSettings> tray_icon_settings;
  bool private_platform_interfaces = false;
  bool global_script_interface = false;
  bool identifier_as_toolkit_app_id = false;
};

struct BuildSettings {
  std::optional<std::filesystem::path> frontend_folder;  // relative to the configuration's folder
  std::optional<std::string> development_server_address;
  std::optional<std::string> run_command;
  std::optional<std::string> before_development_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_packaging_command;
  std::optional<std::vector<std::string>> features;
  std::vector<std::filesystem::path> extra_watch_folders;
  bool remove_uncalled_commands = false;
};

struct ApplicationConfig {
  std::optional<std::string> product_name;
  std::optional<std::string> version_text;
  std::string app_identifier;
  std::optional<std::string> schema_reference;
  std::optional<std::string> main_executable_name;
  AppSettings app;
  BuildSettings build;
  PackagingMetadata packaging;
  std::unordered_map<std::string, nlohmann::json> facility_settings;
};

inline constexpr std::string_view deep_link_scheme = "quentoriva-windows";

// The host's labels in reverse order joined by ".", then ".windows": "quentoriva.de" -> "de.quentoriva.windows".
std::string app_identifier_for_host(std::string_view host);

// "https://" + service host + "/".
std::string service_base_address();

// This program as the desktop names it: what init_app takes.
platform::Product desktop_product();

// The configuration of this program. Throws std::logic_error if a fixed text fails to parse.
ApplicationConfig build_app_config();

// The first window definition whose label equals `label` byte for byte, or nullptr.
const WindowDefinition* find_window_definition(const ApplicationConfig& config, std::string_view label);

}  // namespace qv
