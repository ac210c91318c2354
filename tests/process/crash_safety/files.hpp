// The files the shell writes, each as numbered versions: how version n is written (by the shell's
// own writer) and how the next start reads which version is there (by the shell's own reader).
// Shared by the test and the writer child it kills.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace qv::test::crash_safety {

struct WrittenFile {
  std::string_view name;
  // The file in `folder`.
  std::filesystem::path (*file)(const std::filesystem::path& folder);
  // Writes version `n` with the shell's writer; the error as the writer gives it.
  std::expected<void, std::string> (*write)(const std::filesystem::path& folder, std::uint64_t n);
  // The version the next start finds, read as the shell reads it at start; an error when the start
  // would not be an orderly one with it (unreadable, no version of ours).
  std::expected<std::uint64_t, std::string> (*read)(const std::filesystem::path& folder);
  // An appended log: version n is the records up to n, `write` appends record n, and the file (or,
  // right after a rotation, the first of `kept_beside`) ends in exactly that record.
  bool appends = false;
  // Names beside the file, relative to `folder`, that it legitimately leaves (rotated copies),
  // newest first.
  std::span<const std::string_view> kept_beside = {};

  friend void PrintTo(const WrittenFile& file, std::ostream* out) { *out << file.name; }
};

std::span<const WrittenFile> written_files();
// The diagnostics files among them: the session file and the crash and performance logs.
std::span<const WrittenFile> diagnostics_written_files();
const WrittenFile* find_written_file(std::string_view name);

}  // namespace qv::test::crash_safety
