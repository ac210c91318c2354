// A later start as raw bytes on the single-instance socket, for tests that play a client of the same
// user: the message and its hand-over.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

inline std::string u32(std::uint32_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
  return out;
}

// A whole later-start message: working folder, then the arguments.
inline std::string start_message(const std::string& folder, const std::vector<std::string>& arguments) {
  std::string body = u32(static_cast<std::uint32_t>(1 + arguments.size())) +
                     u32(static_cast<std::uint32_t>(folder.size())) + folder;
  for (const auto& argument : arguments) body += u32(static_cast<std::uint32_t>(argument.size())) + argument;
  return u32(static_cast<std::uint32_t>(body.size())) + body;
}

// Sends `message` as a later start does; with `wait`, also waits (up to 10 s) for the answer: whether
// the primary took it. False without waiting or when it could not connect.
inline bool hand_over_raw(const std::filesystem::path& socket, const std::string& message, bool wait) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  bool taken = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size()) && wait) {
    pollfd ready{fd, POLLIN, 0};
    char answer = 0;
    taken = ::poll(&ready, 1, 10000) == 1 && ::recv(fd, &answer, 1, 0) == 1 && answer == 1;
  }
  ::close(fd);
  return taken;
}

}  // namespace qv::test
