/*
 * Gathers the build-time records and the given starter page into one owning context; an exception
 * from a failed parse leaves before any context is returned.
 */
#include "config/app_context.hpp"

namespace qv {

ApplicationContext build_app_context(StarterAssets assets) {
  ApplicationContext context;
  context.config = build_app_config();
  context.assets = std::make_unique<const StarterAssets>(assets);
  context.package_info = build_package_information();
  context.command_authority = build_command_authority(build_permission_catalogue(), build_resolved_grants());
  context.default_window_icon = qv::default_window_icon();
  return context;
}

}  // namespace qv
