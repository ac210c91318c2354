// The local stand-in for the learning service: an HTTPS server on loopback with a test CA made at
// start, serving a start page and pages that use the bridge the way the service's pages do, and a
// CONNECT proxy that sends the service host (and one foreign host) to it. Pages report what they
// saw to /report; tests wait for those reports. The REST interface answers as scripted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/standin/login.hpp"
#include "service/standin/rest.hpp"
#include "support/connect_proxy.hpp"
#include "support/test_tls.hpp"

namespace qv::test {

// A host outside the service, reached through the proxy like the service itself.
inline constexpr const char* foreign_host = "foreign.test";

using Report = std::map<std::string, std::string>;

// The service's second address: "www." plus the service host.
std::string www_service_host();

struct StandIn {
  // Writes the server certificate (PEM) to `folder`/server.pem and the CA's to `folder`/ca.pem.
  explicit StandIn(const std::filesystem::path& folder);
  // Ends the waits of answers still held, then stops serving.
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // The hosts the certificate is made for: the service host, "www." plus it and the foreign host.
  std::vector<std::string> hosts() const;
  std::string proxy_address() const { return proxy->address(); }

  // Every report so far, in order (query parameters of /report).
  std::vector<Report> reports() const;
  // The first report with event=`event`, waiting up to `timeout`.
  std::optional<Report> wait_for_report(const std::string& event, std::chrono::milliseconds timeout) const;
  // Paths (with host) requested so far.
  std::vector<std::string> requested() const;
  // The reports with event=`event` whose `key` is `value`.
  std::size_t count_reports(const std::string& event, const std::string& key, const std::string& value) const;

  // How many pages at `path` (any host, query ignored) were asked for.
  std::size_t count_requests(const std::string& path) const;
  // Waits up to `timeout` until `count` pages at `path` (any host, query ignored) were asked for.
  bool wait_for_requests(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const;

  // "/" serves the page of this scenario ("window-state", "quiet", "listening", "maximize", "minimize", "close",
  // "close-asking", "document", "drop", "tabs", "try", "frames", "secret", "many-frames",
  // "document-frame", "click", "login", "push-login", "pulse", "nav-load-redirect", "nav-quick-click",
  // "nav-then-bridge", "nav-form-post", "nav-tab", "channel-frames", "flood-strings-64", "flood-strings-16",
  // "flood-nested", "flood-rate") instead of the start page; an unknown name restores the start page.
  void serve_at_root(const std::string& scenario);

  // Called with every report as it comes in, on a server thread, under the stand-in's lock.
  void on_report(std::function<void(const Report&)> listener);

  TlsIdentity ca;
  TlsIdentity server;
  std::filesystem::path certificate_file;
  std::filesystem::path ca_file;
  std::unique_ptr<LocalHttpsServer> https;
  std::unique_ptr<ConnectProxy> proxy;
  // The REST interface under /wp-json/quentoriva/v1/windows/ (scripted answers, recorded calls).
  std::unique_ptr<ServiceRest> rest;
  // The login page and the completion page of the browser login.
  std::unique_ptr<LoginDesk> login;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Report> reports_;
  std::vector<std::string> requested_;
  std::map<std::string, std::string> scenarios_;
  std::string root_scenario_;
  bool closing_ = false;
  std::function<void(const Report&)> report_listener_;
};

}  // namespace qv::test
