/*
 * Writes, parses and stores desktop entry files for sign-in start and for the application menu.
 * Exec lines carry two layers: exec_argument quotes each argument, then exec_value escapes the
 * joined line as a string value, and parse_exec_value undoes both in reverse order. The autostart
 * functions build the path with desktop_file and then read, replace or unlink that file.
 * update_application_entry reads the present entry back, keeps the lists its caller left out and
 * saves when the regenerated text differs. Both kinds of entry are written through save_entry,
 * whose mutex is shared.
 */
#include "platform/desktop_entry_linux.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/file_read.hpp"
#include "base/file_write.hpp"
#include "platform/desktop_linux.hpp"

namespace qv::platform::xdg {
namespace {

namespace fs = std::filesystem;

// The characters that make an Exec argument need quotes.
constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";

// The escapes of a string value.
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  // Readers drop blanks after the equals sign, as read_group does, so a leading space would be
  // lost. Escaping the first one is enough, because the backslash then stops the trimming: two
  // spaces and "a" become "\s a".
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

// Strict inverse of escape_string_value: an unknown escape or a lone backslash at the end is an
// error rather than literal text, so no half-decoded value reaches a caller.
std::expected<std::string, std::string> unescape_string_value(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::unexpected(std::string("Der Wert endet mit einem Rückstrich."));
    switch (text[i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: return std::unexpected(std::string("Unbekannte Maskierung im Wert."));
    }
  }
  return out;
}

// Pairs percent signs from left to right, so "%%%" becomes "%%" and a field code such as "%u"
// stays whole. Skipping the second sign of a pair keeps it from opening another pair.
std::string undouble_percent(std::string_view argument) {
  std::string out;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    out += argument[i];
    if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%') ++i;
  }
  return out;
}

std::optional<fs::path> absolute_from_environment(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails this test too, since its first character is the terminator, so empty and
  // relative values both count as unset.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

// Whether the Desktop Entry boolean `key` holds exactly `value` ("true" or "false").
bool boolean_is(const std::map<std::string, std::string, std::less<>>& entry, std::string_view key,
                std::string_view value) {
  // The comparison is exact, and a missing key matches neither "true" nor "false". An entry
  // without these keys is therefore not taken as switched off.
  const auto found = entry.find(key);
  return found != entry.end() && found->second == value;
}

}  // namespace

std::string exec_argument(std::string_view argument) {
  std::string doubled;
  for (const char c : argument) {
    doubled += c;
    if (c == '%') doubled += '%';
  }
  // The test looks at the original argument, and '%' is not in the reserved set, so "100%" goes
  // out bare as "100%%". An empty argument has to take the quoted path, or it would vanish from
  // the line.
  if (!argument.empty() && argument.find_first_of(reserved) == std::string_view::npos) return doubled;
  std::string quoted = "\"";
  for (const char c : doubled) {
    // These four are also the characters parse_exec_value accepts after a backslash inside quotes;
    // the two sets must stay the same.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

std::string exec_value(const std::vector<std::string>& arguments, std::string_view field_code) {
  std::string line;
  const auto append = [&line](std::string_view part) {
    if (!line.empty()) line += ' ';
    line += part;
  };
  for (const auto& argument : arguments) append(exec_argument(argument));
  // The field code bypasses exec_argument, which would double its percent sign and turn it into
  // literal text.
  if (!field_code.empty()) append(field_code);
  // This layer goes on last, over the finished line: the argument a$b is quoted as "a\$b" and
  // stored as "a\\$b".
  return escape_string_value(line);
}

std::expected<std::vector<std::string>, std::string> parse_exec_value(std::string_view value) {
  // The string-value layer comes off first, so a stored "a\\$b" is "a\$b" by the time the loop
  // below looks for quotes and escapes.
  const auto line = unescape_string_value(value);
  if (!line) return std::unexpected(line.error());
  std::vector<std::string> arguments;
  std::string current;
  // in_argument is kept apart from current being empty: a pair of quotes with nothing between them
  // yields an empty argument, while a run of spaces yields none.
  bool in_argument = false, quoted = false;
  for (std::size_t i = 0; i < line->size(); ++i) {
    const char c = (*line)[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\') {
        if (i + 1 == line->size()) return std::unexpected(std::string("Offene Maskierung in der Exec-Zeile."));
        const char next = (*line)[++i];
        if (next != '"' && next != '`' && next != '$' && next != '\\') {
          return std::unexpected(std::string("Unzulässige Maskierung in der Exec-Zeile."));
        }
        current += next;
      } else {
        current += c;
      }
    } else if (c == ' ') {
      if (in_argument) arguments.push_back(undouble_percent(current));
      current.clear();
      in_argument = false;
    } else if (c == '"') {
      // A quote may open in the middle of an argument. current is not cleared, so ab"c d" gives
      // the single argument "abc d".
      quoted = in_argument = true;
    } else if (reserved.find(c) != std::string_view::npos) {
      // Space and double quote were handled above, so this rejects the rest of the set outside
      // quotes, such as tab, single quote, backslash or dollar sign.
      return std::unexpected(std::string("Ungeschütztes Sonderzeichen in der Exec-Zeile."));
    } else {
      current += c;
      in_argument = true;
    }
  }
  if (quoted) return std::unexpected(std::string("Offenes Anführungszeichen in der Exec-Zeile."));
  // No space follows the last argument, so it is stored here.
  if (in_argument) arguments.push_back(undouble_percent(current));
  return arguments;
}

std::optional<std::map<std::string, std::string, std::less<>>> read_group(std::string_view text,
                                                                          std::string_view group) {
  std::optional<std::map<std::string, std::string, std::less<>>> found;
  bool inside = false;
  // The bound includes text.size(), so a text ending in a line feed gives one empty last line;
  // "at" then becomes size + 1 and the loop ends.
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any header after the wanted group ends the search, so a second group of the same name is
      // neither merged in nor able to override it.
      if (found) break;  // the first group of that name only
      // The text between the brackets must match exactly, blanks included.
      inside = line.size() >= 2 && line.back() == ']' && line.substr(1, line.size() - 2) == group;
      if (inside) found.emplace();
      continue;
    }
    if (!inside) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // The split is at the first equals sign, so a value such as "app --jump=learn" stays whole.
    std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // emplace leaves an existing key alone: of duplicate keys the first one counts.
    found->emplace(std::string(key), std::string(value));
  }
  return found;
}

// The argument list here must equal the one autostart_entry_active compares against, or an entry
// just enabled would read as off. Escaping the name and the identifier keeps a line feed in them
// from starting a new key.
std::string autostart_entry(const fs::path& program, std::string_view name, std::string_view app_identifier) {
  // TryExec: a session skips the entry once its program is gone.
  return "[Desktop Entry]\nType=Application\nName=" + escape_string_value(name) +
         "\nTryExec=" + escape_string_value(program.string()) +
         "\nExec=" + exec_value({program.string(), "--autostart"}) + "\nTerminal=false" +
         "\nStartupWMClass=" + escape_string_value(app_identifier) + "\n";
}

bool autostart_entry_active(std::string_view text, const fs::path& program) {
  const auto entry = read_group(text, "Desktop Entry");
  if (!entry) return false;
  // Hidden by the user, or switched off by the desktop's own start-up settings.
  if (boolean_is(*entry, "Hidden", "true") || boolean_is(*entry, "X-GNOME-Autostart-enabled", "false")) return false;
  const auto exec = entry->find("Exec");
  if (exec == entry->end()) return false;
  const auto arguments = parse_exec_value(exec->second);
  // Decoded arguments are compared, so different quoting still matches. Another program path or an
  // extra argument counts as not active, and so does an Exec value that does not parse.
  return arguments && *arguments == std::vector<std::string>{program.string(), "--autostart"};
}

// The text depends on the arguments alone and has a fixed key order, which is what lets
// update_application_entry detect a change by comparing texts. entry_schemes and entry_actions
// read back the two lists written here.
std::string application_entry(const fs::path& program, const Product& product, const std::vector<std::string>& schemes,
                              const std::vector<DesktopAction>& actions) {
  // Icon and categories as the installed entry has them (the package installs the icons under the
  // application identifier): the user's entry replaces it in the menu. TryExec hides an entry whose
  // program is gone.
  std::string text = "[Desktop Entry]\nType=Application\nName=" + escape_string_value(product.name) +
                     "\nIcon=" + product.app_identifier +
                     "\nCategories=" + product.desktop_categories +
                     "\nTryExec=" + escape_string_value(program.string()) +
                     "\nExec=" + exec_value({program.string()}, "%u") + "\nTerminal=false" +
                     "\nStartupWMClass=" + escape_string_value(product.app_identifier) + "\n";
  if (!schemes.empty()) {
    text += "MimeType=";
    // Every item ends with a semicolon, the last one too. A scheme is written as given, so it must
    // not contain a semicolon itself.
    for (const auto& scheme : schemes) text += "x-scheme-handler/" + scheme + ";";
    text += "\n";
  }
  if (!actions.empty()) {
    text += "Actions=";
    for (const auto& action : actions) text += action.id + ";";
    text += "\n";
  }
  // A key belongs to the group header above it, so the action groups can start only after the main
  // group is complete.
  for (const auto& action : actions) {
    text += "\n[Desktop Action " + action.id + "]\nName=" + escape_string_value(action.name) +
            "\nExec=" + exec_value(action.arguments) + "\n";
  }
  return text;
}

std::string action_id(std::string_view argument, const std::vector<DesktopAction>& taken) {
  std::string id;
  for (const char c : argument) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain) {
      id += c;
    } else if (!id.empty() && id.back() != '-') {
      // A run of other characters becomes one '-', and none is put at the start; a trailing one is
      // removed after the loop. "--open  file!" gives "open-file".
      id += '-';
    }
  }
  while (!id.empty() && id.back() == '-') id.pop_back();
  // An argument without an ASCII letter or digit leaves nothing, and an id must not be empty.
  if (id.empty()) id = "task";
  const auto used = [&taken](const std::string& candidate) {
    for (const auto& action : taken) {
      if (action.id == candidate) return true;
    }
    return false;
  };
  std::string unique = id;
  // The number is always added to the base id, never to an earlier candidate: with "jump" and
  // "jump-2" taken the result is "jump-3".
  for (int n = 2; used(unique); ++n) unique = id + "-" + std::to_string(n);
  return unique;
}

// None when neither the variable nor the home folder is known. Whether the folder exists is not
// checked here; save_entry creates it.
std::optional<fs::path> config_home() {
  if (auto folder = absolute_from_environment("XDG_CONFIG_HOME")) return folder;
  if (auto home = home_folder()) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> data_home() {
  if (auto folder = absolute_from_environment("XDG_DATA_HOME")) return folder;
  if (auto home = home_folder()) return *home / ".local" / "share";
  return std::nullopt;
}

std::expected<fs::path, std::string> desktop_file(const fs::path& folder, std::string_view app_identifier) {
  // Refusing a leading dot covers "." and ".." as well as hidden files. The explicit length 2
  // keeps the NUL in the searched set, where a plain literal would end before it.
  if (app_identifier.empty() || app_identifier.front() == '.' ||
      app_identifier.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::unexpected("Die Anwendungskennung \"" + std::string(app_identifier) + "\" taugt nicht als Dateiname.");
  }
  return folder / (std::string(app_identifier) + ".desktop");
}

namespace {

// Replaces the entry (mode 0644), its folder made when missing.
std::expected<void, std::string> save_entry(const fs::path& file, std::string_view text) {
  // Replaces of one file must not overlap: the lock keeps two saves of this process apart.
  static std::mutex mutex;
  std::lock_guard held(mutex);
  std::error_code made;
  fs::create_directories(file.parent_path(), made);
  if (made) return std::unexpected("Der Ordner " + file.parent_path().string() + " kann nicht angelegt werden: " + made.message());
  if (auto replaced = replace_file(file, text, {.mode = 0644}); !replaced) return std::unexpected(replaced.error().message);
  return {};
}

}  // namespace

std::expected<bool, std::string> autostart_enabled(const fs::path& config, std::string_view app_identifier,
                                                   const fs::path& program) {
  const auto file = desktop_file(config / "autostart", app_identifier);
  if (!file) return std::unexpected(file.error());
  const auto text = read_regular_file(*file);
  if (!text) {
    const Error& failure = text.error();
    // A missing file is the normal switched-off state. Other read failures are passed on, so that
    // an unreadable entry is not shown as off.
    if (failure.kind == ErrorKind::not_found) return false;
    if (failure.kind == ErrorKind::too_large) return false;  // no entry of ours
    return std::unexpected("Der Autostart-Eintrag " + file->string() + " ist nicht lesbar: " + failure.message);
  }
  return autostart_entry_active(*text, program);
}

std::expected<void, std::string> enable_autostart(const fs::path& config, std::string_view app_identifier,
                                                  const fs::path& program, std::string_view name) {
  const auto file = desktop_file(config / "autostart", app_identifier);
  if (!file) return std::unexpected(file.error());
  // The whole file is replaced, so a Hidden key set by the user disappears and the entry is active
  // again.
  return save_entry(*file, autostart_entry(program, name, app_identifier));
}

std::expected<void, std::string> disable_autostart(const fs::path& config, std::string_view app_identifier) {
  const auto file = desktop_file(config / "autostart", app_identifier);
  if (!file) return std::unexpected(file.error());
  // A file that is already gone counts as success, so disabling twice works.
  if (::unlink(file->c_str()) != 0 && errno != ENOENT) {
    // errno is copied before the message is built, since the string operations may change it.
    const int error = errno;
    return std::unexpected("Der Autostart-Eintrag " + file->string() + " kann nicht entfernt werden: " +
                           errno_text(error));
  }
  return {};
}

namespace {

// The deep-link schemes an application entry registers.
std::vector<std::string> entry_schemes(std::string_view text) {
  std::vector<std::string> schemes;
  const auto entry = read_group(text, "Desktop Entry");
  if (!entry) return schemes;
  const auto mime = entry->find("MimeType");
  if (mime == entry->end()) return schemes;
  constexpr std::string_view prefix = "x-scheme-handler/";
  for (std::string_view rest = mime->second; !rest.empty();) {
    const std::size_t end = std::min(rest.find(';'), rest.size());
    // Other MIME types are passed over, so an update that keeps the schemes does not carry them
    // along.
    if (const auto type = rest.substr(0, end); type.starts_with(prefix)) schemes.emplace_back(type.substr(prefix.size()));
    // Skips the separator as well; the min keeps the step within the text when the last item has
    // none.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return schemes;
}

// The desktop actions of an application entry; one that cannot be read is left out.
std::vector<DesktopAction> entry_actions(std::string_view text) {
  std::vector<DesktopAction> actions;
  const auto entry = read_group(text, "Desktop Entry");
  if (!entry) return actions;
  const auto ids = entry->find("Actions");
  if (ids == entry->end()) return actions;
  for (std::string_view rest = ids->second; !rest.empty();) {
    const std::size_t end = std::min(rest.find(';'), rest.size());
    const std::string id(rest.substr(0, end));
    // The list advances before the checks below can skip an item; otherwise an empty or unreadable
    // id would repeat forever.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const auto group = read_group(text, "Desktop Action " + id);
    if (id.empty() || !group || !group->contains("Name") || !group->contains("Exec")) continue;
    auto action_name = unescape_string_value(group->find("Name")->second);
    auto arguments = parse_exec_value(group->find("Exec")->second);
    // Name and arguments are stored decoded, because application_entry escapes them again. Raw
    // values would gain another layer of escapes with each update.
    if (action_name && arguments) actions.push_back({id, std::move(*action_name), std::move(*arguments)});
  }
  return actions;
}

}  // namespace

std::expected<bool, std::string> update_application_entry(const fs::path& data, const Product& product,
                                                          const fs::path& program,
                                                          std::optional<std::vector<std::string>> schemes,
                                                          std::optional<std::vector<DesktopAction>> actions) {
  static std::mutex mutex;
  const auto file = desktop_file(data / "applications", product.app_identifier);
  if (!file) return std::unexpected(file.error());
  // Held across read, merge and write: otherwise a call changing the schemes and one changing the
  // actions could each write back the other's old list. save_entry takes its own mutex inside this
  // one and never the reverse.
  std::lock_guard held(mutex);
  const auto current = read_regular_file(*file);
  const std::string_view text = current ? std::string_view(*current) : std::string_view();
  // No value keeps what the file holds, while an empty vector removes all schemes; the same goes
  // for the actions. With no file yet, a list not given comes out empty.
  if (!schemes) schemes = entry_schemes(text);
  if (!actions) actions = entry_actions(text);
  const std::string next = application_entry(program, product, *schemes, *actions);
  // The whole text is compared, so a moved program or a changed product name causes a write too.
  // Keys added by hand also make the texts differ and are gone after the save.
  if (current && *current == next) return false;
  if (auto saved = save_entry(*file, next); !saved) return std::unexpected(saved.error());
  return true;
}

}  // namespace qv::platform::xdg
