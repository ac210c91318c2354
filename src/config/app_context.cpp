#include "config/app_context.hpp"

namespace qv {

ApplicationContext build_app_context(StarterAssets assets) {
  ApplicationContext context;
  context.config = build_app_config();
  context.assets = std::make_unique<const StarterAssets>(assets);
  context.package_info = build_package_information();
  context.default_window_icon = qv::default_window_icon();
  return context;
}

}  // namespace qv
