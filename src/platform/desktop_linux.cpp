/*
 * Locates per-user folders and starts programs without a shell. A folder's root is the caller's,
 * else an absolute XDG variable, else a place below the home folder. user_cache_folder settles its
 * own root and hands it to user_data_folder, which checks the identifier and creates the folder.
 * spawn_detached builds on spawn_program and leaves the waiting to a thread; whoever calls
 * spawn_program directly has to wait for the returned pid.
 */
#include "platform/desktop_linux.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/thread.hpp"

// POSIX leaves this declaration to the program. Passing it to posix_spawnp gives the child this
// process's environment.
extern char** environ;

namespace qv::platform::xdg {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absolute_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

// mkdir with mode 0700, parents first; an existing folder is kept as it is.
std::expected<void, std::string> make_private_folder(const fs::path& folder, int depth = 0) {
  if (::mkdir(folder.c_str(), 0700) == 0) return {};
  int error = errno;
  // Climbs only while a parent is missing. The depth limit bounds the recursion, and
  // has_relative_path stops it at the root, which has no parent to make.
  if (error == ENOENT && depth < 64 && folder.has_relative_path()) {
    if (auto parent = make_private_folder(folder.parent_path(), depth + 1); !parent) return parent;
    if (::mkdir(folder.c_str(), 0700) == 0) return {};
    error = errno;
  }
  struct stat info {};
  // Covers a folder that was there before and one that another process made in the meantime. stat
  // follows links, so a link to a folder is accepted, while a file of that name is an error.
  if (error == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return std::unexpected("Der Ordner " + folder.string() + " kann nicht angelegt werden: " +
                         (error == EEXIST ? std::string("dort liegt eine Datei") : errno_text(error)));
}

}  // namespace

std::optional<fs::path> home_folder() {
  if (auto home = absolute_from_environment("HOME")) return home;
  passwd entry{};
  passwd* found = nullptr;
  // The strings of the password entry live in this buffer, so the path must be copied out before
  // the function returns.
  std::string buffer(16384, '\0');
  // A return value of 0 with found still null means that the user has no entry, hence both checks.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

std::expected<fs::path, Error> user_data_folder(std::string_view app_identifier, const std::optional<fs::path>& root) {
  // "." and ".." would name the root itself or its parent instead of a folder of its own.
  if (app_identifier.empty() || app_identifier == "." || app_identifier == ".." ||
      app_identifier.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return fail(ErrorKind::invalid_argument,
                "Die Anwendungskennung \"" + std::string(app_identifier) + "\" taugt nicht als Ordnername.");
  }
  std::optional<fs::path> base = root;
  if (!base) base = absolute_from_environment("XDG_DATA_HOME");
  if (!base) {
    const auto home = home_folder();
    if (!home) return fail(ErrorKind::not_found, "Der Benutzerordner ist unbekannt.");
    base = *home / ".local" / "share";
  }
  fs::path folder = *base / std::string(app_identifier);
  if (auto made = make_private_folder(folder); !made) return fail(ErrorKind::io, std::move(made.error()));
  return folder;
}

std::expected<fs::path, Error> user_cache_folder(std::string_view app_identifier, const std::optional<fs::path>& root) {
  std::optional<fs::path> base = root;
  if (!base) base = absolute_from_environment("XDG_CACHE_HOME");
  if (!base) {
    const auto home = home_folder();
    if (!home) return fail(ErrorKind::not_found, "Der Benutzerordner ist unbekannt.");
    base = *home / ".cache";
  }
  // The base is set by now, so user_data_folder does not fall back to the data root.
  return user_data_folder(app_identifier, base);
}

std::optional<fs::path> executable_path() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

std::vector<std::string> opener_arguments(const Url& url) { return {"xdg-open", url.href()}; }

std::expected<int, int> spawn_program(const std::vector<std::string>& arguments, int out_fd, int err_fd) {
  std::vector<char*> argv;
  // The pointers borrow from arguments, which outlives the call. The list must not be empty, since
  // argv[0] is the program to start; spawn_detached and run_captured check that first.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 is not close-on-exec, so a pipe opened with O_CLOEXEC still reaches the
  // child as its standard output.
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  // The child starts with no blocked signals and default handlers, whatever this process changed.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Without these flags the mask and the default set above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int result = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (result != 0) return std::unexpected(result);
  return pid;
}

std::expected<void, std::string> spawn_detached(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::unexpected(std::string("Kein Programm angegeben."));
  const auto started = spawn_program(arguments);
  if (!started) {
    return std::unexpected("Das Programm " + arguments[0] + " konnte nicht gestartet werden: " + errno_text(started.error()));
  }
  const pid_t pid = *started;
  // Reaps exactly this child, so it leaves no zombie behind.
  auto reaper = spawn_thread("reaper", [pid](std::stop_token) {
    // A signal can interrupt the wait before the child has ended, so it is repeated on EINTR.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  });
  // Detached: it touches nothing but the child's pid, and joining would make the exit wait for a
  // program the user may keep open.
  if (reaper) reaper->detach();
  return {};
}

}  // namespace qv::platform::xdg
