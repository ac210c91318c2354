// Starts the main program beside this one with "--autostart" and ends at once, silently.
#include <spawn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "build_settings.hpp"

extern char** environ;

int main() {
  char own_path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", own_path, sizeof own_path - 1);
  if (length <= 0) return 0;
  const std::string path(own_path, static_cast<std::size_t>(length));

  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return 0;
  const std::string name(qv::build::package_name);
  const std::string target = path.substr(0, slash + 1) + name;

  std::string program = name;
  char argument[] = "--autostart";
  char* arguments[] = {program.data(), argument, nullptr};
  pid_t child = 0;
  // Environment and current folder are inherited; the child is not waited for.
  (void)posix_spawn(&child, target.c_str(), nullptr, nullptr, arguments, environ);
  return 0;
}
