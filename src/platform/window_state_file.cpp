#include "platform/window_state_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "base/file_read.hpp"
#include "base/json.hpp"

namespace qv::platform {
namespace {

std::optional<double> finite(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Closes the descriptor at scope end.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

SavedWindows read_saved_windows(const std::filesystem::path& file) {
  SavedWindows windows;
  const auto text = read_regular_file(file);
  if (!text) return windows;
  const auto parsed = parse_json_strict(*text);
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

std::expected<void, std::string> write_saved_windows(const std::filesystem::path& file, const SavedWindows& windows,
                                                     const SavedWindowsWriteOptions& options) {
  Json document = Json::object();
  for (const auto& [label, window] : windows) {
    Json entry = {{"width", window.width}, {"height", window.height}, {"maximized", window.maximized}};
    if (window.x) entry["x"] = *window.x;
    if (window.y) entry["y"] = *window.y;
    document[label] = std::move(entry);
  }
  const std::string text = dump_json(document);
  const std::filesystem::path temporary = file.string() + ".tmp";
  const auto failed = [&](const char* what, int error) {
    ::unlink(temporary.c_str());
    return std::unexpected(std::string(what) + ": " + std::strerror(error));
  };
  ::unlink(temporary.c_str());
  Descriptor out{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (out.fd < 0) return failed("Fensterzustand konnte nicht geschrieben werden", errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(out.fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed("Fensterzustand konnte nicht geschrieben werden", n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  if (options.sync(out.fd) != 0) return failed("Fensterzustand konnte nicht gesichert werden", errno);
  if (::close(std::exchange(out.fd, -1)) != 0) return failed("Fensterzustand konnte nicht gesichert werden", errno);
  if (::rename(temporary.c_str(), file.c_str()) != 0) return failed("Fensterzustand konnte nicht ersetzt werden", errno);
  return {};
}

}  // namespace qv::platform
