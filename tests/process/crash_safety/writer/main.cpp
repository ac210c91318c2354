// Writes one of the shell's files over and over, version after version, until it is killed:
//   crash_safety_writer KIND FOLDER FIRST [--once]
// Prints "writing" once it has started; with --once writes version FIRST and ends.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "process/crash_safety/files.hpp"

int main(int argc, char** argv) {
  using namespace qv::test::crash_safety;
  if (argc < 4) return 2;
  const WrittenFile* file = find_written_file(argv[1]);
  const std::string_view first_text = argv[3];
  std::uint64_t n = 0;
  if (file == nullptr || std::from_chars(first_text.data(), first_text.data() + first_text.size(), n).ec != std::errc()) {
    return 2;
  }
  const bool once = argc > 4 && std::string_view(argv[4]) == "--once";
  std::puts("writing");
  std::fflush(stdout);
  for (;; ++n) {
    if (const auto written = file->write(argv[2], n); !written) {
      std::fprintf(stderr, "%s\n", written.error().c_str());
      return 1;
    }
    if (once) return 0;
  }
}
