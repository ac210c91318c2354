/*
 * Pins down the application configuration as it is built for this program: its identifier, the one
 * window definition, security, build and facility settings, and the context around them. The
 * fixture builds a fresh context from the embedded assets, and its tests compare single fields
 * with fixed values or build constants. Plain tests beside it cover the identifier rule, the label
 * lookup on hand-made configurations and the defaults of an untouched window record. A deliberate
 * change to a setting therefore has to be made here as well.
 */
#include "config/app_context.hpp"

#include "build_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qv {
namespace {

using namespace std::string_view_literals;

struct IdentifierCase {
  std::string_view host;
  std::string_view identifier;
};

class AppIdentifierTest : public testing::TestWithParam<IdentifierCase> {};

// Labels are reversed whole and "windows" is added at the end, so "a.b.c.d" gives
// "d.c.b.a.windows". A host with a single label only gains the suffix, and a hyphen does not split
// a label.
TEST_P(AppIdentifierTest, ReversesTheHostLabels) {
  EXPECT_EQ(app_identifier_for_host(GetParam().host), GetParam().identifier);
}

INSTANTIATE_TEST_SUITE_P(Hosts, AppIdentifierTest,
                         testing::Values(IdentifierCase{"quentoriva.de", "de.quentoriva.windows"},
                                         IdentifierCase{"service.test", "test.service.windows"},
                                         IdentifierCase{"lernen.quentoriva.de", "de.quentoriva.lernen.windows"},
                                         IdentifierCase{"a.b.c.d", "d.c.b.a.windows"},
                                         IdentifierCase{"localhost", "localhost.windows"},
                                         IdentifierCase{"lern-app.x1.example", "example.x1.lern-app.windows"}));

TEST(AppIdentifier, BuildSettingIsDerivedFromTheServiceHost) {
  // The identifier and the host are two separate build settings. A build that changes the host but
  // not the identifier fails here.
  EXPECT_EQ(build::app_identifier, app_identifier_for_host(build::service_host));
}

class AppContextTest : public testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so no test sees a context changed by
  // another.
  ApplicationContext context = build_app_context(embedded_starter_assets());
  // Refers into context and so must be declared after it, since members are initialised in the
  // order of declaration.
  const ApplicationConfig& config = context.config;
};

TEST_F(AppContextTest, ConfigurationRecord) {
  EXPECT_EQ(config.product_name, "QuenToriva");
  EXPECT_EQ(config.version_text, "0.2.0");
  EXPECT_EQ(config.app_identifier, build::app_identifier);
  EXPECT_EQ(config.schema_reference, std::nullopt);
  EXPECT_EQ(config.main_executable_name, std::nullopt);
  EXPECT_FALSE(config.app.tray_icon_settings.has_value());
  EXPECT_FALSE(config.app.private_platform_interfaces);
  EXPECT_FALSE(config.app.global_script_interface);
  EXPECT_FALSE(config.app.identifier_as_toolkit_app_id);
}

TEST_F(AppContextTest, FrameworkCreatesNoWindowAtStart) {
  // Checked first, because the loop would pass without testing anything if the list were empty.
  ASSERT_EQ(config.app.window_definitions.size(), 1u);
  for (const auto& definition : config.app.window_definitions) EXPECT_FALSE(definition.create_at_start);
}

TEST_F(AppContextTest, LookupFindsOnlyTheMainLabel) {
  // Comparing addresses shows that the lookup returns the entry inside the given configuration and
  // not a copy. The result is valid only as long as that configuration is.
  EXPECT_EQ(find_window_definition(config, "main"), &config.app.window_definitions.front());
  // The match is exact in letter case, spaces and length. The sv suffix keeps the zero in
  // "main\0", giving five characters, so a comparison that stopped at the zero would wrongly find
  // the window.
  for (const std::string_view label : {"Main"sv, "MAIN"sv, "main "sv, " main"sv, "mai"sv, "mainwindow"sv, ""sv,
                                       "main\0"sv, "document"sv}) {
    EXPECT_EQ(find_window_definition(config, label), nullptr) << "label: \"" << label << "\"";
  }
}

TEST(FindWindowDefinition, TakesTheFirstOfEqualLabels) {
  ApplicationConfig config;
  // Entries 1 and 2 keep the label a new record starts with, which has to be "main" for the lookup
  // to find them. Only their titles tell them apart.
  config.app.window_definitions.resize(3);
  config.app.window_definitions[0].window_label = "other";
  config.app.window_definitions[1].window_title = "erste";
  config.app.window_definitions[2].window_title = "zweite";
  const WindowDefinition* found = find_window_definition(config, "main");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->window_title, "erste");
  // A configuration without windows gives null. The temporary lasts until the end of this
  // statement, which is enough for the comparison.
  EXPECT_EQ(find_window_definition(ApplicationConfig{}, "main"), nullptr);
}

TEST_F(AppContextTest, MainWindowAddressIsTheServiceBaseAddress) {
  const WindowDefinition& main = config.app.window_definitions.front();
  // get_if returns null when the address holds another alternative, so a local page fails the
  // assertion below instead of throwing.
  const auto* external = std::get_if<ExternalAddress>(&main.address);
  ASSERT_NE(external, nullptr);
  const std::string expected = "https://" + std::string(build::service_host) + "/";
  EXPECT_EQ(service_base_address(), expected);
  // The parsed address has to serialise to the same text, final slash included. That holds only if
  // the host is already in the form the parser produces, for example in lower case.
  EXPECT_EQ(external->url.href(), expected);
  EXPECT_EQ(external->url.scheme, "https");
  EXPECT_EQ(external->url.host, std::string(build::service_host));
  EXPECT_EQ(external->url.path, "/");
  EXPECT_FALSE(external->url.query.has_value());
}

TEST_F(AppContextTest, MainWindowDefinition) {
  // Each field is checked, including those left at their defaults, so a changed default in the
  // record shows up here too. Size, minimum size, decorations and creation at start are set to
  // differ from the defaults tested further down.
  const WindowDefinition& w = config.app.window_definitions.front();
  EXPECT_EQ(w.window_label, "main");
  EXPECT_EQ(w.window_title, "QuenToriva");
  EXPECT_EQ(w.width, 1600);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 1024);
  EXPECT_EQ(w.min_height, 680);
  EXPECT_EQ(w.max_width, std::nullopt);
  EXPECT_EQ(w.max_height, std::nullopt);
  EXPECT_EQ(w.x, std::nullopt);
  EXPECT_EQ(w.y, std::nullopt);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.overflow_guard.has_value());
  EXPECT_FALSE(w.create_at_start);
  // The record default is true, so this has to be switched off explicitly for the main window.
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.maximizable);
  EXPECT_TRUE(w.minimizable);
  EXPECT_TRUE(w.closable);
  EXPECT_FALSE(w.fullscreen);
  EXPECT_FALSE(w.start_maximized);
  EXPECT_TRUE(w.focused);
  EXPECT_TRUE(w.focusable);
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.transparent);
  EXPECT_TRUE(w.shadow);
  EXPECT_FALSE(w.always_on_top);
  EXPECT_FALSE(w.always_on_bottom);
  EXPECT_FALSE(w.visible_on_all_workspaces);
  EXPECT_FALSE(w.content_protected);
  EXPECT_FALSE(w.skip_taskbar);
  EXPECT_EQ(w.theme, std::nullopt);
  EXPECT_EQ(w.background_color, std::nullopt);
  EXPECT_FALSE(w.window_effects.has_value());
  EXPECT_EQ(w.parent_label, std::nullopt);
  EXPECT_EQ(w.window_class_name, std::nullopt);
  EXPECT_EQ(w.user_agent, std::nullopt);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.zoom_hotkeys_enabled);
  EXPECT_FALSE(w.incognito);
  EXPECT_EQ(w.extra_browser_arguments, std::nullopt);
  EXPECT_EQ(w.proxy_address, std::nullopt);
  EXPECT_EQ(w.data_folder, std::nullopt);
  EXPECT_EQ(w.data_store_id, std::nullopt);
  EXPECT_EQ(w.devtools, std::nullopt);
  EXPECT_FALSE(w.scripts_disabled);
  EXPECT_FALSE(w.browser_extensions_enabled);
  EXPECT_FALSE(w.https_scheme_for_local_pages);
  EXPECT_EQ(w.background_throttling, std::nullopt);
  EXPECT_EQ(w.scroll_bar_style, ScrollBarStyle::standard);
  EXPECT_TRUE(w.autofill_enabled);
  EXPECT_TRUE(w.link_preview_allowed);
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::standard);
  EXPECT_FALSE(w.window_controls_position.has_value());
  EXPECT_FALSE(w.title_hidden);
  EXPECT_FALSE(w.accept_first_click);
  EXPECT_EQ(w.tabbing_identifier, std::nullopt);
  EXPECT_FALSE(w.input_accessory_view_disabled);
  EXPECT_EQ(w.activity_name, std::nullopt);
  EXPECT_EQ(w.requesting_activity_name, std::nullopt);
  EXPECT_EQ(w.scene_identifier, std::nullopt);
}

TEST(WindowDefinitionDefaults, FieldsNotGivenTakeTheRecordDefaults) {
  // Nothing is set here, so these are the values a definition gets for whatever it leaves out.
  // Creation at start is on by default, which is why the main window must turn it off.
  const WindowDefinition w;
  EXPECT_TRUE(w.create_at_start);
  EXPECT_TRUE(w.decorations);
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 600);
  EXPECT_EQ(w.min_width, std::nullopt);
  EXPECT_EQ(w.min_height, std::nullopt);
  // The default address is a bundled page and not an external one, so a definition that forgets
  // its address would open index.html.
  const auto* page = std::get_if<LocalPageAddress>(&w.address);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->path, "index.html");
}

TEST_F(AppContextTest, SecuritySettingsAreAllOffOrAbsent) {
  const SecuritySettings& s = config.app.security;
  EXPECT_FALSE(s.content_security_policy.has_value());
  EXPECT_FALSE(s.development_content_security_policy.has_value());
  EXPECT_FALSE(s.custom_headers.has_value());
  EXPECT_FALSE(s.freeze_object_prototype);
  // The setting is a variant that can hold something other than a bool. Checking the alternative
  // first matters, because std::get throws on the wrong one.
  ASSERT_TRUE(std::holds_alternative<bool>(s.csp_rewrite_disabled));
  EXPECT_FALSE(std::get<bool>(s.csp_rewrite_disabled));
  EXPECT_FALSE(s.local_file_scheme.scheme_enabled);
  EXPECT_TRUE(s.local_file_scheme.allowed_paths.empty());
  // Isolation is told by which alternative the variant holds, so the type itself is the setting
  // and there is no value to compare.
  EXPECT_TRUE(std::holds_alternative<PlainAccess>(s.isolation));
  EXPECT_TRUE(s.capabilities.empty());
}

TEST_F(AppContextTest, BuildSettingsNameOnlyTheFrontendFolder) {
  const BuildSettings& b = config.build;
  // This is a relative path and is compared as written, without being resolved against a folder.
  EXPECT_EQ(b.frontend_folder, std::filesystem::path("../src"));
  EXPECT_EQ(b.development_server_address, std::nullopt);
  EXPECT_EQ(b.run_command, std::nullopt);
  EXPECT_EQ(b.before_development_command, std::nullopt);
  EXPECT_EQ(b.before_build_command, std::nullopt);
  EXPECT_EQ(b.before_packaging_command, std::nullopt);
  EXPECT_EQ(b.features, std::nullopt);
  EXPECT_TRUE(b.extra_watch_folders.empty());
  EXPECT_FALSE(b.remove_uncalled_commands);
}

TEST_F(AppContextTest, FacilitySettingsHoldOnlyTheDeepLinkScheme) {
  ASSERT_EQ(config.facility_settings.size(), 1u);
  const auto entry = config.facility_settings.find("deep-link");
  // Fatal, because the end iterator must not be dereferenced in the next line.
  ASSERT_NE(entry, config.facility_settings.end());
  // Comparing the whole text is strict: a second scheme, another key or a different nesting would
  // fail.
  EXPECT_EQ(entry->second.dump(), R"({"desktop":{"schemes":["quentoriva-windows"]}})");
}

TEST_F(AppContextTest, ContextMembers) {
  ASSERT_NE(context.assets, nullptr);
  // Comparing data pointers shows that the context refers to the embedded files themselves. Equal
  // contents in a copy would not pass, and repeated calls must return the same storage.
  EXPECT_EQ(context.assets->files.data(), embedded_starter_assets().files.data());
  ASSERT_TRUE(context.default_window_icon.has_value());
  // The same identity check for the icon: its pixels must be shared with the built-in one.
  EXPECT_EQ(context.default_window_icon->pixels.data(), default_window_icon().pixels.data());
  // product_name is optional and is read here without a check, so this relies on the configuration
  // setting it.
  EXPECT_EQ(context.package_info.app_name, *config.product_name);
}

}  // namespace
}  // namespace qv
