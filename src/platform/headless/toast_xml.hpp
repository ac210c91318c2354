// The toast in the Windows toast schema (generic template), as the headless desktop records it for tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/notifications.hpp"

namespace qv::platform {

// A text fit for XML 1.0 character data and attribute values: ill-formed UTF-8 repaired, characters
// XML forbids removed, & < > " ' escaped.
std::string xml_escape(std::string_view text);

// "file:///..." of an absolute path, every byte but unreserved ones and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

std::string render_toast_xml(const Toast& toast);

}  // namespace qv::platform
