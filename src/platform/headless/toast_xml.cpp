// The toast in the Windows toast schema, rendered where it is read (the headless desktop, tests).
#include "platform/headless/toast_xml.hpp"

#include <array>
#include <charconv>
#include <system_error>

#include "base/text.hpp"

namespace qv::platform {
namespace {

// Shortest text that reads back as the same float, never with a decimal comma.
std::string number_text(float value) {
  // to_chars ignores the locale and writes no terminating zero, so the string is cut at `end`.
  // 0.25 gives "0.25" and 1.0 gives "1". 32 characters are ample for the shortest form of a float.
  std::array<char, 32> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (error != std::errc{}) return "0";
  return std::string(buffer.data(), end);
}

// Tab, line feed and carriage return are the only characters below 0x20 that pass. The gaps
// between the ranges leave out the surrogates and 0xFFFE and 0xFFFF.
bool is_xml_char(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Starts with a space so that it can follow a tag name or another attribute directly. The name
// goes out unescaped and must be a valid XML name already.
void attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += xml_escape(value);
  out += '"';
}

// An empty text still gives an element, so title, body and subtitle keep their places as first,
// second and third.
void text_element(std::string& out, std::string_view text) {
  out += "<text>";
  out += xml_escape(text);
  out += "</text>";
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    // Decoding moves `i` past the character, and `start` keeps where it began. Both are needed to
    // copy the original bytes below.
    const char32_t c = decode_utf8_at(text, i);
    if (c == invalid_code_point) {
      // The UTF-8 bytes of U+FFFD, the replacement character. This test comes before is_xml_char,
      // so broken input leaves a visible mark instead of vanishing.
      out += "\xEF\xBF\xBD";
      continue;
    }
    if (!is_xml_char(c)) continue;
    // Each input character is handled once, so the "&" of an inserted entity is not escaped again:
    // "a<b" becomes "a&lt;b".
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.append(text.substr(start, i - start));
        break;
    }
  }
  return out;
}

std::string file_uri(const std::filesystem::path& path) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char byte : path.generic_string()) {
    // Unsigned, because a byte above 0x7F could be negative as a char and then give a wrong index
    // into `hex`.
    const auto c = static_cast<unsigned char>(byte);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += byte;
    } else {
      // The high half of the byte comes first: a space, 0x20, becomes "%20". Characters of several
      // bytes are encoded byte by byte, so "ü" in UTF-8 becomes "%C3%BC".
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// Attributes of the toast element are left out when they have their default, and must all be added
// before its ">" is written. Image and progress appear only when set, while the actions element is
// written even without buttons.
std::string render_toast_xml(const Toast& content) {
  std::string xml = "<toast";
  if (!content.launch.empty()) attribute(xml, "launch", content.launch);
  if (content.long_duration) attribute(xml, "duration", "long");
  if (content.scenario == platform::ToastScenario::reminder) attribute(xml, "scenario", "reminder");
  xml += "><visual><binding template=\"ToastGeneric\">";
  text_element(xml, content.title);
  text_element(xml, content.body);
  text_element(xml, content.subtitle);
  if (content.image) {
    xml += "<image placement=\"appLogoOverride\"";
    attribute(xml, "src", file_uri(content.image->file));
    attribute(xml, "alt", content.image->alt_text);
    xml += "/>";
  }
  if (content.progress) {
    xml += "<progress";
    attribute(xml, "title", content.progress->title);
    attribute(xml, "value", number_text(content.progress->value));
    attribute(xml, "valueStringOverride", content.progress->value_text);
    attribute(xml, "status", content.progress->status);
    xml += "/>";
  }
  xml += "</binding></visual>";
  xml += "<actions>";
  for (const platform::ToastAction& button : content.actions) {
    xml += "<action";
    attribute(xml, "content", button.label);
    attribute(xml, "arguments", button.arguments);
    attribute(xml, "activationType", "foreground");
    xml += "/>";
  }
  xml += "</actions></toast>";
  return xml;
}

}  // namespace qv::platform
