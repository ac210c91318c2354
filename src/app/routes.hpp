// The bridge route table, assembled where the rooms meet.
#pragma once

#include <span>

#include "shell/app.hpp"

namespace qv {

// The routes in the order the dispatcher tests them.
std::span<const Route> bridge_route_table();

}  // namespace qv
