// Stand-in for the desktop's default browser: appends each address it is given, one a line, to
// "opened.txt" beside itself.
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  char own[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", own, sizeof own - 1);
  if (n <= 0) return 1;
  const auto folder = std::filesystem::path(std::string(own, std::size_t(n))).parent_path();
  std::ofstream out(folder / "opened.txt", std::ios::app);
  for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  return out ? 0 : 1;
}
