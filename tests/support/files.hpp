// Temporary folders and whole-file helpers for tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qv::test {

// A fresh folder under the system's temporary folder, removed with everything in it at scope end.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

std::optional<std::string> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace qv::test
