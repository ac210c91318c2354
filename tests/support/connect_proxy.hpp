// A small HTTP CONNECT proxy on 127.0.0.1 for end-to-end tests: tunnels the listed "host:port"
// targets to local ports, so a program keeps its product host names and real TLS while it reaches
// a local stand-in. Every other request is answered 403 and remembered.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

class ConnectProxy {
 public:
  // `routes`: "host:port" as the client asks for it -> local port on 127.0.0.1.
  explicit ConnectProxy(std::map<std::string, int> routes);
  ~ConnectProxy();  // closes every tunnel and joins
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string address() const;
  // Request lines that were refused, in arrival order.
  std::vector<std::string> refused() const;

 private:
  void accept_loop();
  void serve(int client);

  std::map<std::string, int> routes_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = -1;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> tunnels_;
  std::vector<std::string> refused_;
};

}  // namespace qv::test
