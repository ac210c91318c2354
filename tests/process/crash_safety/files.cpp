/*
 * Puts numbered versions into the shell's files and gets the number back out of whatever a kill
 * left behind. The write and read functions of a kind must agree on where the number sits and on
 * the bulk around it, so a change to one half usually needs the same change in the other. The
 * pairs form one table, joined with the diagnostics rows; a caller picks a row by name and calls
 * its function pointers with a folder. Writer and reader share nothing but the files in that
 * folder.
 */
#include "process/crash_safety/files.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "platform/desktop_entry_linux.hpp"
#include "platform/types.hpp"
#include "platform/window_state_file.hpp"
#include "shell/settings_store.hpp"

namespace qv::test::crash_safety {
namespace {

namespace fs = std::filesystem;
namespace xdg = platform::xdg;

constexpr std::string_view app_identifier = "de.quentoriva.windows";
const qv::platform::Product product{
    .app_identifier = std::string(app_identifier), .name = "QuenToriva", .desktop_categories = "", .push_channel_host = ""};
constexpr std::string_view version_key = "crash_safety_version";
// Makes each version large enough that a kill often lands inside a write.
constexpr std::size_t padding_bytes = 256 * 1024;

// Accepts only text that is a decimal number from end to end. from_chars stops quietly at the
// first foreign character, so "12v" would give 12 if the end were not compared; a sign, empty text
// or a value beyond 64 bits gives nothing either.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::expected<std::string, std::string> whole_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("nicht lesbar: " + file.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- settings store: the padding and the version in one object
fs::path settings_file(const fs::path& folder) { return folder / settings_file_name; }

std::expected<void, std::string> write_settings(const fs::path& folder, std::uint64_t n) {
  SettingsStore store(folder);
  // The number goes last: the padding is the same in every version, so a store where only the
  // first call took effect still carries the previous number.
  for (const auto& [key, value] : {std::pair<std::string_view, Json>{"padding", std::string(padding_bytes, 'p')},
                                   std::pair<std::string_view, Json>{version_key, n}}) {
    if (auto set = set_setting(store, key, value); !set) return std::unexpected(set.error().message);
  }
  return {};
}

std::expected<std::uint64_t, std::string> read_settings(const fs::path& folder) {
  SettingsStore store(folder);
  const auto value = get_setting(store, version_key);
  if (!value) return std::unexpected(value.error().message);
  // The store may answer without having the key, or with something other than an unsigned number;
  // both mean there is no version to return.
  if (!*value || !(*value)->is_number_unsigned()) return std::unexpected(std::string("keine Version"));
  (void)read_close_behavior(store);
  return (*value)->get<std::uint64_t>();
}

// ---- window state: many windows, the version as the main window's width
fs::path window_state_file(const fs::path& folder) { return folder / ".window-state.json"; }

std::expected<void, std::string> write_window_state(const fs::path& folder, std::uint64_t n) {
  platform::SavedWindows windows;
  for (int i = 0; i < 2000; ++i) {
    windows.emplace("tab-" + std::to_string(i), platform::SavedWindow{800.0 + i, 600.0, 10.0 * i, 20.0, i % 2 == 0});
  }
  // Stored as n + 1, so version 0 gives width 1 and not zero; the reader takes the 1 off again. A
  // double holds such whole numbers exactly up to 2^53.
  windows.insert_or_assign("main", platform::SavedWindow{static_cast<double>(n) + 1, 700, 0, 0, false});
  return platform::write_saved_windows(window_state_file(folder), windows);
}

std::expected<std::uint64_t, std::string> read_window_state(const fs::path& folder) {
  const auto windows = platform::read_saved_windows(window_state_file(folder));
  const auto main = windows.find("main");
  // 2001 is the writer's 2000 tabs plus main. The exact count catches a file that still parses but
  // lost windows.
  if (main == windows.end() || windows.size() != 2001) return std::unexpected(std::string("Fenster fehlen"));
  return static_cast<std::uint64_t>(main->second.width) - 1;
}

// ---- the user's application entry: the version in the actions
fs::path application_entry_file(const fs::path& folder) {
  return *xdg::desktop_file(folder / "applications", app_identifier);
}

const fs::path program = "/opt/quentoriva/quentoriva-windows";

std::expected<void, std::string> write_application_entry(const fs::path& folder, std::uint64_t n) {
  std::vector<xdg::DesktopAction> actions;
  for (int i = 0; i < 400; ++i) {
    actions.push_back({"a" + std::to_string(i), "Version " + std::to_string(n), {program.string(), "--jump=" + std::to_string(i)}});
  }
  const auto written = xdg::update_application_entry(folder, product, program, std::vector<std::string>{"quentoriva-windows"}, actions);
  if (!written) return std::unexpected(written.error());
  return {};
}

// Takes the number from a399, the last of the 400 actions the writer passes; a text cut before
// that group is refused. This is not a pure read: the update at the end works on the entry in the
// folder, while the returned number comes from the text loaded before it.
std::expected<std::uint64_t, std::string> read_application_entry(const fs::path& folder) {
  const auto text = whole_file(application_entry_file(folder));
  if (!text) return std::unexpected(text.error());
  const auto entry = xdg::read_group(*text, "Desktop Entry");
  const auto last = xdg::read_group(*text, "Desktop Action a399");
  if (!entry || !last || !last->contains("Name")) return std::unexpected(std::string("kein vollständiger Eintrag"));
  const std::string_view name = last->at("Name");
  constexpr std::string_view prefix = "Version ";
  const auto n = name.starts_with(prefix) ? number(name.substr(prefix.size())) : std::nullopt;
  if (!n) return std::unexpected("keine Version: " + std::string(name));
  // The next start rewrites the entry from what it finds; that must succeed.
  const auto again = xdg::update_application_entry(folder, product, program, std::vector<std::string>{"quentoriva-windows"}, std::nullopt);
  if (!again) return std::unexpected(again.error());
  return *n;
}

// ---- the autostart entry: the version in the program's folder
fs::path autostart_file(const fs::path& folder) { return *xdg::desktop_file(folder / "autostart", app_identifier); }

// The 4000 fillers make the entry long, and as 'v' is no digit they also mark where the number
// ends: n = 12 gives /opt/quentoriva-12vvv…/quentoriva-windows.
fs::path program_of(std::uint64_t n) {
  return fs::path("/opt/quentoriva-" + std::to_string(n) + std::string(4000, 'v')) / "quentoriva-windows";
}

std::expected<void, std::string> write_autostart(const fs::path& folder, std::uint64_t n) {
  return xdg::enable_autostart(folder, app_identifier, program_of(n), "QuenToriva");
}

std::expected<std::uint64_t, std::string> read_autostart(const fs::path& folder) {
  const auto text = whole_file(autostart_file(folder));
  if (!text) return std::unexpected(text.error());
  const auto entry = xdg::read_group(*text, "Desktop Entry");
  if (!entry || !entry->contains("Exec")) return std::unexpected(std::string("kein Exec"));
  const auto arguments = xdg::parse_exec_value(entry->at("Exec"));
  if (!arguments || arguments->empty()) return std::unexpected(std::string("Exec nicht lesbar"));
  // The program's folder is "quentoriva-<n>vvv…".
  constexpr std::string_view prefix = "quentoriva-";
  const std::string folder_name = fs::path((*arguments)[0]).parent_path().filename().string();
  std::string_view digits = folder_name;
  if (!digits.starts_with(prefix)) return std::unexpected("kein Programm von uns: " + folder_name);
  digits.remove_prefix(prefix.size());
  // From "12vvv…" the part before the first 'v' is "12"; a folder name without digits there leaves
  // an empty text, which number refuses.
  const auto n = number(digits.substr(0, digits.find('v')));
  if (!n) return std::unexpected("kein Programm von uns: " + folder_name);
  // The digits say nothing about the fillers behind them, so the whole path is built again from
  // the number and passed to the shell's own check.
  const auto enabled = xdg::autostart_enabled(folder, app_identifier, program_of(*n));
  if (!enabled) return std::unexpected(enabled.error());
  if (!*enabled) return std::unexpected(std::string("Autostart-Eintrag nicht aktiv"));
  return *n;
}

// The first column is what the writer child gets as KIND. The two fields left out keep their
// defaults: not appended to, no copies kept beside the file.
constexpr WrittenFile files[] = {
    {"settings_store", settings_file, write_settings, read_settings},
    {"window_state", window_state_file, write_window_state, read_window_state},
    {"application_entry", application_entry_file, write_application_entry, read_application_entry},
    {"autostart_entry", autostart_file, write_autostart, read_autostart},
};

}  // namespace

// The rows are joined on the first call and not changed afterwards, so spans and row pointers
// handed out stay valid until the static is destroyed at exit.
std::span<const WrittenFile> written_files() {
  static const std::vector<WrittenFile> all = [] {
    std::vector<WrittenFile> rows(std::begin(files), std::end(files));
    const auto more = diagnostics_written_files();
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
  }();
  return all;
}

// Returns the first row with that name, or null for an unknown one, on which the writer child ends
// with code 2.
const WrittenFile* find_written_file(std::string_view name) {
  for (const WrittenFile& file : written_files()) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

}  // namespace qv::test::crash_safety
