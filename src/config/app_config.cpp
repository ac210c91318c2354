/*
 * Turns the constants of the build namespace into the records that describe this program.
 * build_app_config fills an ApplicationConfig whose single window comes from
 * main_window_definition, which in turn parses the address composed by service_base_address.
 * Fields not set here keep the defaults of their structs.
 */
#include "config/app_config.hpp"

#include "build_settings.hpp"
#include "platform/types.hpp"

#include <stdexcept>

namespace qv {

namespace {

WindowDefinition main_window_definition() {
  auto url = parse_url(service_base_address());
  // parse_url also refuses a host that needs IDNA, so a build host with non-ASCII letters ends
  // here and no configuration is returned.
  if (!url) throw std::logic_error("Die Adresse des QuenToriva-Dienstes ist ungültig: " + service_base_address());
  WindowDefinition main;
  main.window_label = std::string(main_window_label);
  main.address = ExternalAddress{std::move(*url)};
  main.window_title = std::string(build::product_name);
  main.width = 1600;
  main.height = 900;
  main.min_width = 1024;
  main.min_height = 680;
  main.create_at_start = false;
  main.decorations = false;
  return main;
}

}  // namespace

// Empty labels are kept: "a..b" gives "b..a.windows", and a host without a dot is one label, so
// "localhost" gives "localhost.windows".
std::string app_identifier_for_host(std::string_view host) {
  std::vector<std::string_view> labels;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string identifier;
  for (auto label = labels.rbegin(); label != labels.rend(); ++label) {
    identifier.append(*label).push_back('.');
  }
  return identifier + "windows";
}

std::string service_base_address() { return "https://" + std::string(build::service_host) + "/"; }

platform::Product desktop_product() {
  return {.app_identifier = std::string(build::app_identifier),
          .name = std::string(build::product_name),
          .desktop_categories = std::string(build::desktop_categories),
          .push_channel_host = std::string(build::wns_channel_host)};
}

ApplicationConfig build_app_config() {
  ApplicationConfig config;
  config.product_name = std::string(build::product_name);
  config.version_text = std::string(build::version);
  config.app_identifier = std::string(build::app_identifier);
  config.app.window_definitions.push_back(main_window_definition());
  config.build.frontend_folder = "../src";
  config.packaging = build_packaging_metadata();
  nlohmann::json schemes = nlohmann::json::array({std::string(deep_link_scheme)});
  nlohmann::json desktop = {{"schemes", std::move(schemes)}};
  // The stored value reads {"desktop": {"schemes": ["quentoriva-windows"]}}; the key and the
  // nesting are plain strings that no type checks.
  config.facility_settings.emplace("deep-link", nlohmann::json{{"desktop", std::move(desktop)}});
  return config;
}

// The result points into the vector held by `config`, so it is valid only while that vector lives
// and is not changed.
const WindowDefinition* find_window_definition(const ApplicationConfig& config, std::string_view label) {
  for (const auto& definition : config.app.window_definitions) {
    if (definition.window_label == label) return &definition;
  }
  return nullptr;
}

}  // namespace qv
