/*
 * Runs a small CONNECT proxy on loopback that leads chosen host names to local ports and answers
 * 403 to the rest, so tests can use real-looking hosts without leaving the machine. One thread
 * accepts clients and starts a thread per client, which reads the request head, opens the tunnel
 * and then copies bytes unchanged, so TLS runs end to end through it. The mutex guards the list of
 * threads and the refused request lines. Stopping works through a pipe that every poll also
 * watches.
 */
#include "support/connect_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace qv::test {
namespace {

// Returns true once all bytes are handed to the kernel, at once for size 0. A false result may
// come after part of the data has gone out, so callers give up the connection and don't retry.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // end the whole test process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    // send may take less than asked: of 16384 bytes it might accept 10000, and the next round
    // sends the remaining 6384.
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int connect_local(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Throws when no listening socket or stop pipe can be had. The routes map the target exactly as
// the client writes it in the CONNECT line, port included, to a port on 127.0.0.1.
ConnectProxy::ConnectProxy(std::map<std::string, int> routes) : routes_(std::move(routes)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address stays 0, so the system picks a free one at bind and getsockname reads
  // it back; proxies running side by side can't collide on a fixed port.
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("connect proxy: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses the listener, the stop pipe and the routes as soon as it
  // runs. The routes are read without the lock, so they must not change from here on.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Blocks until the acceptor and every tunnel thread have ended, since they all use this object.
// The one byte written is never read, so the pipe stays readable and wakes all of them, not just
// the first.
ConnectProxy::~ConnectProxy() {
  (void)::write(stop_pipe_[1], "x", 1);
  // The acceptor goes first: after this join no new tunnel can be added, so the list taken below
  // is complete.
  acceptor_.join();
  std::vector<std::thread> tunnels;
  {
    // The threads are moved out and joined without the lock. A tunnel that is just noting a
    // refusal needs the same mutex, and joining it with the mutex held would deadlock.
    std::lock_guard held(mutex_);
    tunnels.swap(tunnels_);
  }
  for (auto& tunnel : tunnels) tunnel.join();
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

// The scheme is http because the client speaks plain HTTP to the proxy itself, even when the
// tunnel then carries TLS.
std::string ConnectProxy::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Returns a copy of the full request lines, such as "CONNECT other.test:443 HTTP/1.1", taken under
// the lock because tunnel threads may be adding to the list.
std::vector<std::string> ConnectProxy::refused() const {
  std::lock_guard held(mutex_);
  return refused_;
}

void ConnectProxy::accept_loop() {
  for (;;) {
    std::array<pollfd, 2> fds{{{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    // Checked before the listener, so a stop wins even when a client is waiting as well.
    if (fds[1].revents != 0) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard held(mutex_);
    // The thread owns the client socket from here, and serve closes it. Finished threads stay in
    // the list until the destructor joins them.
    tunnels_.emplace_back([this, client] { serve(client); });
  }
}

// Reads the request head, connects the tunnel, then copies both ways until one side closes or the
// proxy stops.
void ConnectProxy::serve(int client) {
  std::string head;
  int upstream = -1;
  char buffer[16384];
  for (;;) {
    // While there is no tunnel, upstream is -1; poll skips negative descriptors and leaves their
    // revents at 0.
    std::array<pollfd, 3> fds{{{client, POLLIN, 0}, {upstream, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}}};
    // The 5 seconds apply only to a head that has begun but isn't complete, and start anew with
    // each piece received. A client that has sent nothing, or a standing tunnel, may stay silent
    // without limit. A timeout gives 0 and ends the connection like an error.
    if (::poll(fds.data(), fds.size(), upstream < 0 && head.size() > 0 ? 5000 : -1) <= 0) break;
    if (fds[2].revents != 0) break;
    if (fds[0].revents != 0) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      if (upstream >= 0) {
        if (!send_all(upstream, buffer, std::size_t(n))) break;
        // Data waiting on the upstream side is not lost by skipping it here, as the next poll
        // reports it again.
        continue;
      }
      head.append(buffer, std::size_t(n));
      // Searches all that has come in so far, because the blank line may be split between two
      // reads.
      const auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) {
        // Bounds what is collected from a client that never ends its head.
        if (head.size() > 8192) break;
        continue;
      }
      const std::string line = head.substr(0, head.find("\r\n"));
      std::string target;
      // For "CONNECT foreign.test:443 HTTP/1.1" the second space is at 24, so 16 characters from
      // position 8 give "foreign.test:443". Without a second space the rest of the line is taken.
      // Other methods leave the target empty.
      if (line.starts_with("CONNECT ")) target = line.substr(8, line.find(' ', 8) - 8);
      const auto route = routes_.find(target);
      if (route != routes_.end()) upstream = connect_local(route->second);
      // Covers both a target without a route and a route whose local port didn't accept the
      // connection; either way the line is recorded and the client gets the 403.
      if (upstream < 0) {
        {
          std::lock_guard held(mutex_);
          refused_.push_back(line);
        }
        const std::string answer = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)send_all(client, answer.data(), answer.size());
        break;
      }
      const std::string answer = "HTTP/1.1 200 Connection established\r\n\r\n";
      if (!send_all(client, answer.data(), answer.size())) break;
      // Bytes after the blank line already belong to the tunnel, for example a TLS greeting sent
      // without waiting for the answer. No later recv would return them, so they must be passed on
      // here.
      const std::string rest = head.substr(end + 4);
      if (!rest.empty() && !send_all(upstream, rest.data(), rest.size())) break;
    }
    // In the round that opened the tunnel, revents is still 0 from polling -1, so the new socket
    // is first read after the next poll.
    if (upstream >= 0 && fds[1].revents != 0) {
      const ssize_t n = ::recv(upstream, buffer, sizeof buffer, 0);
      if (n <= 0 || !send_all(client, buffer, std::size_t(n))) break;
    }
  }
  // Every break ends here, so both sockets are closed together, and one side's end also ends the
  // other.
  if (upstream >= 0) ::close(upstream);
  ::close(client);
}

}  // namespace qv::test
