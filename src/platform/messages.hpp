// The German messages the front and the test desktop's driver share.
#pragma once

#include <string>
#include <string_view>

namespace qv::platform {

std::string not_on_main_thread(std::string_view operation);
std::string no_window(std::string_view label);
std::string no_webview(std::string_view label);
// A start address a message names: without query and fragment, which may carry a secret.
std::string bad_start_address(std::string_view url);
std::string loop_ended();

}  // namespace qv::platform
