// TLS test support: a certificate authority and server certificates made at test time, and a
// small HTTPS server on 127.0.0.1 with handlers that can be registered at any time.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qv::test {

// PEM texts of a certificate and its private key.
struct TlsIdentity {
  std::string certificate_pem;
  std::string private_key_pem;
};

// A self-signed CA certificate, valid from an hour ago for a day. Throws on OpenSSL failures.
TlsIdentity make_test_ca(std::string_view common_name = "QuenToriva Test CA");

// A server certificate for the given DNS names, signed by `ca`.
TlsIdentity issue_server_certificate(const TlsIdentity& ca, const std::vector<std::string>& dns_names);

struct ReceivedRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;  // names compare case-insensitively
  std::string body;

  // The first value of the header, or an empty text.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const { return headers.find(name) != headers.end(); }
};

using HttpsHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

// HTTPS server on an ephemeral port of 127.0.0.1, serving from the constructor on. Requests
// without a matching handler get 404. Connections are closed after each answer so that the
// destructor never waits for idle clients.
class LocalHttpsServer {
 public:
  explicit LocalHttpsServer(const TlsIdentity& identity);
  ~LocalHttpsServer();  // wakes handlers blocked in wait_for_stop, stops and joins
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

  // Registers or replaces the handler for the method and exact path (without query).
  void on(const std::string& method, const std::string& path, HttpsHandler handler);

  int port() const { return port_; }
  // libcurl connect-to entry sending "host:host_port" to this server.
  std::string connect_to(std::string_view host, int host_port = 443) const;

  // Every request seen so far, in arrival order.
  std::vector<ReceivedRequest> received() const;

  // For slow handlers: waits up to `duration`; returns true when the server is stopping.
  bool wait_for_stop(std::chrono::milliseconds duration);

 private:
  void dispatch(const httplib::Request& request, httplib::Response& response);

  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = -1;

  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, HttpsHandler> handlers_;
  std::vector<ReceivedRequest> received_;
};

}  // namespace qv::test
