// Stand-in for a program started by the launcher: writes its arguments (one per line, after the
// working folder on the first line) to "record.txt" beside itself.
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  char own[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", own, sizeof own - 1);
  if (n <= 0) return 1;
  const std::filesystem::path folder = std::filesystem::path(std::string(own, static_cast<std::size_t>(n))).parent_path();
  const std::filesystem::path temporary = folder / "record.tmp";
  {
    std::ofstream out(temporary);
    out << std::filesystem::current_path().string() << '\n';
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  }
  std::filesystem::rename(temporary, folder / "record.txt");
  return 0;
}
