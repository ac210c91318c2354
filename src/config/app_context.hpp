// Everything fixed at build time, in one record built once at start and read-only afterwards.
#pragma once

#include "config/app_config.hpp"
#include "config/packaging.hpp"
#include "config/permissions/command_authority.hpp"
#include "config/starter_assets.hpp"
#include "config/window_icon.hpp"

#include <memory>
#include <optional>

namespace qv {

struct ApplicationContext {
  ApplicationConfig config;
  std::unique_ptr<const StarterAssets> assets;
  std::optional<RgbaImage> default_window_icon;
  PackageInformation package_info;
  CommandAuthority command_authority;
};

// Builds the context from constants around the given starter page. Throws std::logic_error if a fixed
// text fails to parse, which the fault hook treats as an internal fault.
ApplicationContext build_app_context(StarterAssets assets);

}  // namespace qv
