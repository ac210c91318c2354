/*
 * Gathers facts about the device, its memory and its network from /proc, /sys and a few text
 * files, and runs programs while capturing their output. The fact readers take a root or file
 * path, read up to a fixed limit and answer none for what they cannot read or parse. Device texts
 * pass through device_text before they are returned. read_device_facts combines the processor, PCI
 * and system-name parsers, and read_internet_profile looks for a default route before it settles
 * for an interface that is up. user_state_folder and run_captured report errors instead.
 */
#include "platform/diagnostics_linux.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <system_error>

#include "base/file_read.hpp"
#include "base/text.hpp"
#include "platform/desktop_linux.hpp"

namespace qv::platform::xdg {
namespace {

namespace fs = std::filesystem;

// The first `limit` bytes of a regular file, or none when it cannot be read.
std::optional<std::string> read_start(const fs::path& file, std::size_t limit) {
  std::string bytes;
  const auto read = read_regular_file_start(file, limit, [&](std::string_view piece) {
    bytes.append(piece);
    return true;
  });
  // A failed read gives none even when some pieces had already arrived.
  if (!read) return std::nullopt;
  return bytes;
}

// A table or attribute of /proc or /sys: its first MiB (a routing table of thousands of routes).
std::optional<std::string> read_small(const fs::path& file) { return read_start(file, 1024 * 1024); }

std::string first_line(std::string text) {
  if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  return text;
}

// Splits at runs of spaces and tabs, so padded columns give no empty fields. The views point into
// the line, whose text must outlive them.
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

// A final line feed adds no empty line, but blank lines within the text are kept: "a\n\nb\n" gives
// "a", "" and "b". The views point into the given text.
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
  // Drivers that do not report an operational state leave it at "unknown", so such an interface
  // counts as up.
  return value == "up" || value == "unknown";
}

NetworkKind interface_kind(const fs::path& net, std::string_view name) {
  const fs::path folder = net / std::string(name);
  std::error_code error;
  // The error code form does not throw; a path that cannot be examined counts as absent.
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
    // The first column is the name with a colon, such as "wlan0:". The table's header lines do not
    // match it.
    if (parts.size() < 3 || parts[0] != std::string(name) + ":") continue;
    std::string_view quality = parts[2];
    // The table prints a dot after the number, as in "54."; it is removed because the number must
    // fill the whole field.
    if (!quality.empty() && quality.back() == '.') quality.remove_suffix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(quality.data(), quality.data() + quality.size(), value);
    // Written as !(value > 0) so that a NaN is refused along with zero and negative values.
    if (error != std::errc{} || end != quality.data() + quality.size() || !(value > 0)) return std::nullopt;
    // Rounding up gives every positive quality at least one bar: 1 gives 1, 54 gives 3.86 and so
    // 4, and 70 or more gives 5.
    return static_cast<std::uint32_t>(std::ceil(std::min(value, 70.0) * 5.0 / 70.0));
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- the device

constexpr std::size_t small_file_limit = 4096;            // a /sys attribute is one page at most
constexpr std::size_t cpuinfo_limit = 16 * 1024;          // the first processor's block is at its start
constexpr std::size_t os_release_limit = 64 * 1024;
constexpr std::size_t pci_ids_limit = 8 * 1024 * 1024;    // Debian's is about 1.3 MB
constexpr std::size_t pci_ids_line_limit = 1024;          // longer lines are skipped
constexpr std::size_t pci_devices_looked_at = 1024;
constexpr std::size_t display_adapters_kept = 16;

// Hands each line of a regular file (without its line feed) to `take` until it answers false, the
// file ends or `limit` bytes were read; a line longer than `line_limit` is skipped.
void for_each_line(const fs::path& file, std::size_t limit, std::size_t line_limit,
                   const std::function<bool(std::string_view)>& take) {
  // The file arrives in pieces that may end anywhere, so the started line and its overlong mark
  // live outside the callback and carry over to the next piece.
  std::string line;
  bool overlong = false;
  bool going = true;
  (void)read_regular_file_start(file, limit, [&](std::string_view piece) {
    while (going && !piece.empty()) {
      const std::size_t end = piece.find('\n');
      const std::string_view part = piece.substr(0, end);
      if (!overlong && line.size() + part.size() <= line_limit) {
        line.append(part);
      } else {
        // The mark stays set until the next line feed, so the rest of a long line is dropped too
        // and not taken for a line of its own.
        overlong = true;
        line.clear();
      }
      // No line feed in this piece: what was gathered waits for the next one.
      if (end == std::string_view::npos) return true;
      if (!overlong) going = take(line);
      line.clear();
      overlong = false;
      piece.remove_prefix(end + 1);
    }
    return going;
  });
  // The last line may lack a line feed and has then not been handed over yet. Nothing more is
  // delivered once take has answered false.
  if (going && !overlong && !line.empty()) take(line);
}

std::optional<std::uint32_t> sysfs_hex(const fs::path& file) {
  const auto text = read_start(file, small_file_limit);
  if (!text) return std::nullopt;
  std::string_view value = trim_unicode_whitespace(*text);
  if (!value.starts_with("0x")) return std::nullopt;
  // from_chars does not accept the "0x" prefix even for base 16.
  value.remove_prefix(2);
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number, 16);
  // The digits must fill the whole value and fit 32 bits, so "0x" alone, trailing text and larger
  // numbers all give none.
  if (value.empty() || error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return number;
}

// The PCI display controllers (class 0x03), in the order of their bus addresses.
std::vector<PciId> display_controllers(const fs::path& root) {
  std::vector<fs::path> devices;
  std::error_code error;
  for (fs::directory_iterator it(root / "sys" / "bus" / "pci" / "devices", error), end;
       !error && it != end && devices.size() < pci_devices_looked_at; it.increment(error)) {
    devices.push_back(it->path());
  }
  // A directory is listed in no particular order. Sorting before the filter makes the result
  // repeatable and decides which adapters are kept when there are more than the limit.
  std::ranges::sort(devices);
  std::vector<PciId> found;
  for (const auto& device : devices) {
    const auto kind = sysfs_hex(device / "class");
    // The class has three bytes with the base class on top: 0x030000 shifted by 16 gives 0x03,
    // while 0x020000 gives 0x02 and is skipped.
    if (!kind || (*kind >> 16) != 0x03) continue;
    const auto vendor = sysfs_hex(device / "vendor");
    const auto id = sysfs_hex(device / "device");
    // Checked before the narrowing below, which would otherwise cut a larger number down to a
    // wrong id.
    if (!vendor || !id || *vendor > 0xffff || *id > 0xffff) continue;
    found.push_back({std::uint16_t(*vendor), std::uint16_t(*id)});
    if (found.size() == display_adapters_kept) break;
  }
  return found;
}

// Four hexadecimal digits at the start of `text`.
std::optional<std::uint16_t> leading_id(std::string_view text) {
  // Length and digits are checked first, so the conversion of exactly four digits cannot fail or
  // overflow.
  if (text.size() < 4 || !std::ranges::all_of(text.substr(0, 4), is_hex_digit)) return std::nullopt;
  std::uint16_t value = 0;
  (void)std::from_chars(text.data(), text.data() + 4, value, 16);
  return value;
}

std::string hex4(std::uint16_t value) {
  // Four digits and the terminator; a 16-bit value never needs more.
  char text[5];
  std::snprintf(text, sizeof text, "%04x", unsigned(value));
  return text;
}

// The id and the name of an entry line ("8086  Intel Corporation"), or none for another line.
struct Entry {
  std::uint16_t id;
  // Points into the line it was parsed from, so it has to be copied before the line buffer is
  // reused.
  std::string_view name;
};
std::optional<Entry> entry_of(std::string_view line) {
  const auto id = leading_id(line);
  // Exactly two spaces must follow the id at positions 4 and 5; the name starts at 6 and may be
  // empty.
  if (!id || line.size() < 6 || line.substr(4, 2) != "  ") return std::nullopt;
  return Entry{*id, line.substr(6)};
}

std::optional<std::string> os_release_value(std::string_view raw) {
  std::string value;
  // The length check keeps a lone quote from serving as both the opening and the closing one.
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
    const char quote = raw.front();
    raw = raw.substr(1, raw.size() - 2);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // A backslash protects the next character in double quotes only; between single quotes it is
      // an ordinary character, as in a shell.
      if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
      value += raw[i];
    }
  } else {
    value = raw;
  }
  return device_text(value);
}

}  // namespace

std::optional<std::string> device_text(std::string_view text) {
  const std::string_view line = text.substr(0, text.find_first_of("\r\n"));
  // Held in a local because trimmed is a view into it; the return statement makes the copy that
  // leaves the function.
  const std::string shown = without_control_characters(repair_utf8(line));
  const std::string_view trimmed = trim_unicode_whitespace(shown);
  // Blank text becomes none, so callers can fall back to another source instead of showing an
  // empty name.
  if (trimmed.empty()) return std::nullopt;
  // Trimmed again because the length limit may cut right after a space.
  return std::string(trim_unicode_whitespace(utf8_prefix(trimmed, max_device_text)));
}

std::optional<std::string> cpuinfo_model_name(std::string_view cpuinfo) {
  for (const auto line : lines(cpuinfo)) {
    const auto colon = line.find(':');
    // The key is padded with a tab before the colon, hence the trimming. Splitting at the first
    // colon keeps later ones in the value.
    if (colon == std::string_view::npos || trim_unicode_whitespace(line.substr(0, colon)) != "model name") continue;
    // The first match decides, so further processors are not looked at.
    return device_text(line.substr(colon + 1));
  }
  return std::nullopt;
}

std::optional<std::string> os_release_name(std::string_view os_release) {
  std::optional<std::string> pretty, name, version;
  for (const auto raw : lines(os_release)) {
    const std::string_view line = trim_unicode_whitespace(raw);
    const auto equals = line.find('=');
    if (line.starts_with('#') || equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    std::optional<std::string>* slot = key == "PRETTY_NAME" ? &pretty
                                       : key == "NAME"      ? &name
                                       : key == "VERSION"   ? &version
                                                            : nullptr;
    // An empty assignment puts none in the slot, so a blank PRETTY_NAME falls back to NAME and
    // VERSION below.
    if (slot) *slot = os_release_value(line.substr(equals + 1));  // a later assignment wins
  }
  if (pretty) return pretty;
  if (!name) return std::nullopt;
  // The joined text can exceed the length limit although each part kept to it, so it is cut again.
  return device_text(version ? *name + " " + *version : *name);
}

// Answers one name for each id, in the same order and with duplicates kept, whatever the database
// holds. The file is read once for all ids.
std::vector<std::string> pci_names(const std::vector<PciId>& ids, const fs::path& database) {
  std::vector<std::optional<std::string>> vendors(ids.size()), devices(ids.size());
  // A set, so that two adapters of one vendor are waited for once and the early stop below works.
  std::set<std::uint16_t> waiting;
  for (const auto& id : ids) waiting.insert(id.vendor);
  std::optional<std::uint16_t> reading;  // the vendor asked for whose entries follow
  if (!waiting.empty()) {
    for_each_line(database, pci_ids_limit, pci_ids_line_limit, [&](std::string_view line) {
      if (line.empty() || line.starts_with('#')) return true;
      if (!line.starts_with('\t')) {
        // A line without a tab ends the block of the vendor being read. Its id is removed only
        // now, because its device lines had to be seen first; once none is waiting, the rest of
        // the file is not read.
        if (reading) {
          waiting.erase(*reading);
          reading.reset();
          if (waiting.empty()) return false;
        }
        if (line.starts_with("C ")) return false;  // the device classes follow the vendors
        const auto vendor = entry_of(line);
        if (!vendor || !waiting.contains(vendor->id)) return true;
        reading = vendor->id;
        const auto name = device_text(vendor->name);
        for (std::size_t i = 0; i < ids.size(); ++i) {
          // No break here: several ids may share the vendor.
          if (ids[i].vendor == vendor->id) vendors[i] = name;
        }
        return true;
      }
      // Lines with two tabs describe subsystems of a device. Device lines below a vendor nobody
      // asked for are skipped because reading is empty.
      if (!reading || line.starts_with("\t\t")) return true;
      const auto device = entry_of(line.substr(1));
      for (std::size_t i = 0; device && i < ids.size(); ++i) {
        if (ids[i] == PciId{*reading, device->id}) devices[i] = device_text(device->name);
      }
      return true;
    });
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Three cases, from least to most known: "Device 8086:1234" without a vendor, vendor and
    // device name when both were found, and otherwise the vendor followed by "Device 1234".
    const std::string name = !vendors[i] ? "Device " + hex4(ids[i].vendor) + ":" + hex4(ids[i].device)
                             : devices[i] ? *vendors[i] + " " + *devices[i]
                                          : *vendors[i] + " Device " + hex4(ids[i].device);
    names.push_back(device_text(name).value_or(name));
  }
  return names;
}

DeviceFacts read_device_facts(const fs::path& root) {
  const auto file_text = [](const fs::path& file) -> std::optional<std::string> {
    const auto text = read_start(file, small_file_limit);
    return text ? device_text(*text) : std::nullopt;
  };
  DeviceFacts facts;
  const fs::path dmi = root / "sys" / "class" / "dmi" / "id";
  facts.manufacturer = file_text(dmi / "sys_vendor");
  facts.model = file_text(dmi / "product_name");
  if (const auto cpuinfo = read_start(root / "proc" / "cpuinfo", cpuinfo_limit)) {
    facts.processor = cpuinfo_model_name(*cpuinfo);
  }
  if (const auto adapters = display_controllers(root); !adapters.empty()) {
    const fs::path misc = root / "usr" / "share" / "misc" / "pci.ids";
    std::error_code error;
    // Distributions keep the database in one of two places; the second path is used when the first
    // does not exist.
    facts.display_adapters =
        pci_names(adapters, fs::exists(misc, error) ? misc : root / "usr" / "share" / "hwdata" / "pci.ids");
  }
  auto os_release = read_start(root / "etc" / "os-release", os_release_limit);
  // The second path is tried when the first cannot be read, not when it merely lacks a name.
  if (!os_release) os_release = read_start(root / "usr" / "lib" / "os-release", os_release_limit);
  if (os_release) facts.system_version = os_release_name(*os_release);
  return facts;
}

std::expected<fs::path, Error> user_state_folder(std::string_view app_identifier) {
  std::optional<fs::path> base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') base = fs::path(state);
  if (!base) {
    const auto home = home_folder();
    if (!home) return fail(ErrorKind::not_found, "Der Benutzerordner ist unbekannt.");
    base = *home / ".local" / "state";
  }
  // The base is set here, so user_data_folder does not use its data root; it still checks the
  // identifier and creates the folder.
  return user_data_folder(app_identifier, base);
}

std::expected<ProcessOutput, Error> run_captured(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0].empty()) return fail(ErrorKind::invalid_argument, "Kein Programm angegeben.");
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps these descriptors out of other programs started meanwhile. A stray copy of a
  // write end would hold back the end of the output.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(ErrorKind::io, "Keine Pipe: " + errno_text(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Saved before the close calls, which may overwrite errno.
    const int error = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return fail(ErrorKind::io, "Keine Pipe: " + errno_text(error));
  }
  // The child has its own copies of the write ends after this call. The parent closes its own at
  // once, whether or not the start worked, since read would otherwise never report the end.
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
    // Waits without a time limit, so the call lasts until every holder of the write ends has
    // closed them or poll fails.
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up included: read first delivers what is left in the
      // pipe and then answers 0.
      if (watched[i].fd < 0 || watched[i].revents == 0) continue;
      const ssize_t got = ::read(watched[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, std::size_t(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(watched[i].fd);
        // poll ignores entries with a negative descriptor, so the other pipe can be drained alone.
        watched[i].fd = -1;
        --open_pipes;
      }
    }
  }
  // Pipes are still open here only when poll failed.
  for (auto& entry : watched) {
    if (entry.fd >= 0) ::close(entry.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(ErrorKind::other, "Auf das Programm konnte nicht gewartet werden: " + errno_text(errno));
  }
  // A program ended by a signal has no exit code to report, so this is an error.
  if (!WIFEXITED(status)) return fail(ErrorKind::other, "Das Programm " + arguments[0] + " wurde abgebrochen.");
  // A nonzero exit code is still a successful result; the caller has to look at it.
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
    // "kB" stands for 1024 bytes here: "MemTotal: 16384 kB" gives 16777216. Without a unit the
    // number is taken as bytes.
    const std::uint64_t factor = parts.size() >= 3 && parts[2] == "kB" ? 1024 : 1;
    // Dividing the limit tests for overflow before the multiplication could wrap around.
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
      // exchange answers true for the first line alone, which holds the column titles.
      if (std::exchange(header, false)) continue;
      const auto parts = fields(line);
      // Iface Destination Gateway Flags ...: a default route is destination 0 and mask 0.
      if (parts.size() < 8 || parts[1] != "00000000" || parts[7] != "00000000") continue;
      // The name comes from the table's text and becomes part of a path, so it is checked before
      // interface_up uses it. The first usable default route in table order wins; metrics are not
      // compared.
      if (!usable_interface(parts[0]) || !interface_up(net, parts[0])) continue;
      InternetProfile profile;
      profile.kind = interface_kind(net, parts[0]);
      profile.connectivity = ConnectivityLevel::internet;
      if (profile.kind == NetworkKind::wlan) profile.signal_bars = signal_bars(root, parts[0]);
      return profile;
    }
  }
  std::error_code error;
  // Reached without a usable default route: an interface that is up then proves a local connection
  // at most. The first match in directory order is taken.
  for (fs::directory_iterator it(net, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The loopback interface is left out by name, since its state "unknown" would count as up.
    if (name == "lo" || !usable_interface(name) || !interface_up(net, name)) continue;
    InternetProfile profile;
    profile.kind = interface_kind(net, name);
    profile.connectivity = ConnectivityLevel::local;
    return profile;
  }
  return std::nullopt;
}

}  // namespace qv::platform::xdg
