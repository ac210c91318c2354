// Writes <err-bytes> bytes to standard error first, then <out-bytes> to standard output, and ends
// with <code>: a runner that reads only one pipe at a time blocks on it.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string err(std::strtoul(argv[2], nullptr, 10), 'e');
  const std::string out(std::strtoul(argv[1], nullptr, 10), 'o');
  std::fwrite(err.data(), 1, err.size(), stderr);
  std::fflush(stderr);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return std::atoi(argv[3]);
}
