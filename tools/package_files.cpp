// Writes the package's desktop entry and licence file from the configuration.
//
// Usage: qv_package_files <source-folder> <entry.desktop> <copyright>
// The entry is the application entry the program writes for its user, for the program on the PATH
// under the package's name, with the configured deep-link schemes and no actions. The licence file
// is the licence name and the packaging section's licence text (RTF) as plain UTF-8.

#include "app/deep_links.hpp"
#include "config/app_config.hpp"
#include "platform/desktop_entry_linux.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) fail("cannot write " + path.string());
}

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Windows-1252 bytes 0x80..0x9F; the others are the code points of the same number. 0 is unassigned.
constexpr std::array<std::uint16_t, 32> cp1252_high{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The text of an RTF document in the ANSI code page 1252: paragraphs become lines, groups that are
// no text (font and colour tables, "\*" destinations, document information) are left out.
std::string rtf_to_text(std::string_view rtf) {
  if (!rtf.starts_with("{\\rtf1")) fail("the licence text is no RTF document");
  std::string out;
  int depth = 0;
  int skip_below = 0;  // while > 0: inside a group that holds no text, opened at this depth
  for (std::size_t i = 0; i < rtf.size();) {
    const char c = rtf[i];
    if (c == '{') {
      ++depth;
      ++i;
      continue;
    }
    if (c == '}') {
      if (depth == skip_below) skip_below = 0;
      --depth;
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c != '\\') {
      if (skip_below == 0) out += c;
      ++i;
      continue;
    }
    if (i + 1 >= rtf.size()) fail("the licence text ends inside a control word");
    const char next = rtf[i + 1];
    if (!letter(next)) {
      i += 2;
      if (next == '\'') {
        if (i + 2 > rtf.size() || hex_digit(rtf[i]) < 0 || hex_digit(rtf[i + 1]) < 0) fail("bad \\' escape");
        const auto byte = static_cast<std::uint8_t>(hex_digit(rtf[i]) * 16 + hex_digit(rtf[i + 1]));
        i += 2;
        const std::uint32_t code = byte >= 0x80 && byte < 0xA0 ? cp1252_high[byte - 0x80] : byte;
        if (code == 0) fail("a character the code page lacks");
        if (skip_below == 0) append_utf8(out, code);
      } else if (next == '*') {
        if (skip_below == 0) skip_below = depth;
      } else if (next == '~') {
        if (skip_below == 0) append_utf8(out, 0xA0);
      } else if (next == '\\' || next == '{' || next == '}') {
        if (skip_below == 0) out += next;
      }
      continue;
    }
    std::size_t end = i + 1;
    while (end < rtf.size() && letter(rtf[end])) ++end;
    const std::string_view word = rtf.substr(i + 1, end - i - 1);
    if (end < rtf.size() && rtf[end] == '-') ++end;
    while (end < rtf.size() && rtf[end] >= '0' && rtf[end] <= '9') ++end;
    if (end < rtf.size() && rtf[end] == ' ') ++end;  // the delimiter belongs to the word
    i = end;
    if (word == "fonttbl" || word == "colortbl" || word == "stylesheet" || word == "info") {
      if (skip_below == 0) skip_below = depth;
    } else if (skip_below == 0 && (word == "par" || word == "line")) {
      out += '\n';
    } else if (skip_below == 0 && word == "tab") {
      out += '\t';
    } else if (word == "u") {
      fail("Unicode escapes are not supported in the licence text");
    }
  }
  if (depth != 0) fail("the licence text's groups do not close");
  // No blanks at line ends, one line end at the end.
  std::string text;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = std::min(out.find('\n', at), out.size());
    std::string_view line = std::string_view(out).substr(at, end - at);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    text.append(line).push_back('\n');
    at = end + 1;
  }
  while (text.size() > 1 && text.ends_with("\n\n")) text.pop_back();
  return text;
}

void run(const std::filesystem::path& source, const std::filesystem::path& entry, const std::filesystem::path& copyright) {
  const qv::ApplicationConfig config = qv::build_app_config();
  const auto schemes = qv::configured_deep_link_schemes(config);
  if (!schemes) fail(schemes.error());
  qv::platform::Product product = qv::desktop_product();
  if (config.product_name) product.name = *config.product_name;
  write_file(entry, qv::platform::xdg::application_entry(std::string(qv::package_name), product, *schemes, {}));

  const qv::PackagingMetadata& packaging = config.packaging;
  if (!packaging.licence_file) fail("the packaging section names no licence text");
  std::string text;
  if (packaging.licence) text += "Lizenz: " + *packaging.licence + "\n\n";
  text += rtf_to_text(read_file(source / *packaging.licence_file));
  write_file(copyright, text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qv_package_files <source-folder> <entry.desktop> <copyright>\n");
    return 2;
  }
  try {
    run(argv[1], argv[2], argv[3]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qv_package_files: %s\n", error.what());
    return 1;
  }
  return 0;
}
