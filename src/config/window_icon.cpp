/*
 * Hands out the icon as a view of the static pixel table.
 */
#include "config/window_icon.hpp"

#include "config/starter_table.hpp"

namespace qv {

RgbaImage default_window_icon() {
  return RgbaImage{starter_data::default_icon_rgba, default_icon_edge, default_icon_edge};
}

}  // namespace qv
