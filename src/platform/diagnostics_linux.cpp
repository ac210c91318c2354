#include "platform/diagnostics_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/desktop_linux.hpp"

namespace qv::platform::xdg {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_small(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string first_line(std::string text) {
  if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  return text;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A safe interface name: what the kernel allows in /sys/class/net, nothing that leaves the folder.
bool usable_interface(std::string_view name) {
  return !name.empty() && name.size() <= 15 && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool interface_up(const fs::path& net, std::string_view name) {
  const auto state = read_small(net / std::string(name) / "operstate");
  if (!state) return false;
  const std::string value = first_line(*state);
  return value == "up" || value == "unknown";
}

NetworkKind interface_kind(const fs::path& net, std::string_view name) {
  const fs::path folder = net / std::string(name);
  std::error_code error;
  if (fs::exists(folder / "wireless", error) || fs::exists(folder / "phy80211", error)) return NetworkKind::wlan;
  if (const auto uevent = read_small(folder / "uevent")) {
    for (const auto line : lines(*uevent)) {
      if (line == "DEVTYPE=wwan") return NetworkKind::wwan;
    }
  }
  return NetworkKind::other;
}

// Link quality of /proc/net/wireless (0..70 as most drivers report it) in bars of 5; none for 0.
std::optional<std::uint32_t> signal_bars(const fs::path& root, std::string_view name) {
  const auto table = read_small(root / "proc" / "net" / "wireless");
  if (!table) return std::nullopt;
  for (const auto line : lines(*table)) {
    const auto parts = fields(line);
    if (parts.size() < 3 || parts[0] != std::string(name) + ":") continue;
    std::string_view quality = parts[2];
    if (!quality.empty() && quality.back() == '.') quality.remove_suffix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(quality.data(), quality.data() + quality.size(), value);
    if (error != std::errc{} || end != quality.data() + quality.size() || !(value > 0)) return std::nullopt;
    return static_cast<std::uint32_t>(std::ceil(std::min(value, 70.0) * 5.0 / 70.0));
  }
  return std::nullopt;
}

}  // namespace

std::expected<fs::path, Error> user_state_folder(std::string_view app_identifier) {
  std::optional<fs::path> base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') base = fs::path(state);
  if (!base) {
    const auto home = home_folder();
    if (!home) return fail(ErrorKind::not_found, "Der Benutzerordner ist unbekannt.");
    base = *home / ".local" / "state";
  }
  return user_data_folder(app_identifier, base);
}

std::expected<ProcessOutput, Error> run_captured(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0].empty()) return fail(ErrorKind::invalid_argument, "Kein Programm angegeben.");
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(ErrorKind::io, "Keine Pipe: " + errno_text(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return fail(ErrorKind::io, "Keine Pipe: " + errno_text(error));
  }
  const auto started = spawn_program(arguments, out_pipe[1], err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (!started) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return fail(ErrorKind::not_found,
                "Das Programm " + arguments[0] + " konnte nicht gestartet werden: " + errno_text(started.error()));
  }
  const pid_t pid = *started;

  // Both pipes are drained together until both are closed, so the child never waits on a full one.
  ProcessOutput output;
  pollfd watched[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&output.out, &output.err};
  int open_pipes = 2;
  char buffer[16384];
  while (open_pipes > 0) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, std::size_t(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(watched[i].fd);
        watched[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (auto& entry : watched) {
    if (entry.fd >= 0) ::close(entry.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(ErrorKind::other, "Auf das Programm konnte nicht gewartet werden: " + errno_text(errno));
  }
  if (!WIFEXITED(status)) return fail(ErrorKind::other, "Das Programm " + arguments[0] + " wurde abgebrochen.");
  output.exit_code = WEXITSTATUS(status);
  return output;
}

std::optional<std::uint64_t> total_memory_from_meminfo(std::string_view meminfo) {
  for (const auto line : lines(meminfo)) {
    const auto parts = fields(line);
    if (parts.size() < 2 || parts[0] != "MemTotal:") continue;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), value);
    if (error != std::errc{} || end != parts[1].data() + parts[1].size()) return std::nullopt;
    const std::uint64_t factor = parts.size() >= 3 && parts[2] == "kB" ? 1024 : 1;
    if (value > UINT64_MAX / factor) return std::nullopt;
    return value * factor;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> read_total_memory(const fs::path& meminfo_file) {
  const auto text = read_small(meminfo_file);
  if (!text) return std::nullopt;
  return total_memory_from_meminfo(*text);
}

std::optional<InternetProfile> read_internet_profile(const fs::path& root) {
  const fs::path net = root / "sys" / "class" / "net";
  if (const auto routes = read_small(root / "proc" / "net" / "route")) {
    bool header = true;
    for (const auto line : lines(*routes)) {
      if (std::exchange(header, false)) continue;
      const auto parts = fields(line);
      // Iface Destination Gateway Flags ...: a default route is destination 0 and mask 0.
      if (parts.size() < 8 || parts[1] != "00000000" || parts[7] != "00000000") continue;
      if (!usable_interface(parts[0]) || !interface_up(net, parts[0])) continue;
      InternetProfile profile;
      profile.kind = interface_kind(net, parts[0]);
      profile.connectivity = ConnectivityLevel::internet;
      if (profile.kind == NetworkKind::wlan) profile.signal_bars = signal_bars(root, parts[0]);
      return profile;
    }
  }
  std::error_code error;
  for (fs::directory_iterator it(net, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name == "lo" || !usable_interface(name) || !interface_up(net, name)) continue;
    InternetProfile profile;
    profile.kind = interface_kind(net, name);
    profile.connectivity = ConnectivityLevel::local;
    return profile;
  }
  return std::nullopt;
}

}  // namespace qv::platform::xdg
