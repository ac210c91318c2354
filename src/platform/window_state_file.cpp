#include "platform/window_state_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/json.hpp"

namespace qv::platform {
namespace {

std::optional<double> finite(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

}  // namespace

SavedWindows read_saved_windows(const std::filesystem::path& file) {
  SavedWindows windows;
  std::ifstream in(file, std::ios::binary);
  if (!in) return windows;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return windows;
  for (const auto& [label, entry] : parsed->items()) {
    if (!entry.is_object()) continue;
    const auto width = finite(entry, "width");
    const auto height = finite(entry, "height");
    if (!width || !height || *width <= 0 || *height <= 0) continue;
    SavedWindow window{*width, *height, finite(entry, "x"), finite(entry, "y"), false};
    if (const auto maximized = entry.find("maximized"); maximized != entry.end() && maximized->is_boolean()) {
      window.maximized = maximized->get<bool>();
    }
    windows.emplace(label, window);
  }
  return windows;
}

std::expected<void, std::string> write_saved_windows(const std::filesystem::path& file, const SavedWindows& windows) {
  Json document = Json::object();
  for (const auto& [label, window] : windows) {
    Json entry = {{"width", window.width}, {"height", window.height}, {"maximized", window.maximized}};
    if (window.x) entry["x"] = *window.x;
    if (window.y) entry["y"] = *window.y;
    document[label] = std::move(entry);
  }
  const std::string text = dump_json(document);
  const std::filesystem::path temporary = file.string() + ".tmp";
  const auto failed = [&](const char* what) {
    const std::string message = std::string(what) + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return std::unexpected(message);
  };
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failed("Fensterzustand konnte nicht geschrieben werden");
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return failed("Fensterzustand konnte nicht geschrieben werden");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return failed("Fensterzustand konnte nicht gesichert werden");
  if (::rename(temporary.c_str(), file.c_str()) != 0) return failed("Fensterzustand konnte nicht ersetzt werden");
  return {};
}

}  // namespace qv::platform
