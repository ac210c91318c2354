#include "base/http.hpp"
#include "build_settings.hpp"
#include "support/files.hpp"
#include "support/test_tls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <ostream>
#include <stop_token>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::LocalHttpsServer;
using test::TlsIdentity;
using ::testing::HasSubstr;

const std::string host(build::service_host);
constexpr std::string_view other_host = "elsewhere.test";
constexpr std::string_view user_agent = "QuenToriva-Windows/0.2.0";

struct Pki {
  TlsIdentity ca = test::make_test_ca();
  test::TempDir dir;
  std::filesystem::path ca_file = dir.path / "test-ca.pem";
  Pki() { test::write_file(ca_file, ca.certificate_pem); }
  // One certificate for both hosts, so that either server can play either origin.
  TlsIdentity server = test::issue_server_certificate(ca, {host, std::string(other_host)});
};

const Pki& pki() {
  static const Pki instance;
  return instance;
}

std::string url(std::string_view path) { return "https://" + host + std::string(path); }

HttpClient make_client(std::vector<std::string> connect_to, std::chrono::milliseconds timeout = 5s,
                       bool trust_test_ca = true) {
  HttpClientOptions options;
  options.user_agent = std::string(user_agent);
  options.total_timeout = timeout;
  if (trust_test_ca) options.extra_ca_file = pki().ca_file.string();
  options.connect_to = std::move(connect_to);
  auto client = make_http_client(std::move(options));
  EXPECT_TRUE(client.has_value()) << client.error().message;
  return client.value_or(HttpClient{});
}

test::HttpsHandler answer_text(std::string body) {
  return [body](const httplib::Request&, httplib::Response& response) { response.set_content(body, "text/plain"); };
}

test::HttpsHandler answer_redirect(int status, std::string location) {
  return [status, location](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_header("Location", location);
  };
}

class HttpClientTest : public ::testing::Test {
 protected:
  LocalHttpsServer server{pki().server};
  HttpClient client = make_client({server.connect_to(host)});
};

TEST_F(HttpClientTest, GetSendsUserAgentAndReturnsTheAnswer) {
  server.on("GET", "/hello", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("hallo", "text/plain; charset=utf-8");
  });

  auto response = http_send(client, {.method = "GET", .url = url("/hello?x=1")});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "hallo");
  EXPECT_EQ(response->content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(response->effective_url, url("/hello?x=1"));
  EXPECT_FALSE(response->body_error);

  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].header("User-Agent"), user_agent);
  EXPECT_EQ(received[0].header("Host"), host);

  // An error status is an answer, not a failure.
  auto missing = http_send(client, {.method = "GET", .url = url("/missing")});
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(missing->status, 404);
}

TEST_F(HttpClientTest, PostCarriesJsonBodyAndHeadersIntact) {
  // Larger than libcurl's threshold for "Expect: 100-continue", with bytes that break naive encoders.
  std::string body = R"({"state":"ä\"\\\u0000","verifier":")" + std::string(70'000, 'v') + R"("})";
  server.on("POST", "/wp-json/quentoriva/v1/windows/push/ack",
            [](const httplib::Request&, httplib::Response& response) {
              response.status = 201;
              response.set_content(R"({"success":true})", "application/json");
            });

  auto response = http_send(client, {.method = "POST",
                                     .url = url("/wp-json/quentoriva/v1/windows/push/ack"),
                                     .headers = {{"Content-Type", "application/json"},
                                                 {"Authorization", "Bearer abcdefghijklmnopqrstuvwxyz"}},
                                     .body = body});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, R"({"success":true})");
  EXPECT_EQ(response->content_type, "application/json");

  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].body, body);
  EXPECT_EQ(received[0].header("Content-Type"), "application/json");
  EXPECT_EQ(received[0].header("Authorization"), "Bearer abcdefghijklmnopqrstuvwxyz");
  EXPECT_FALSE(received[0].has_header("Expect"));
}

TEST_F(HttpClientTest, PostWithoutBodySendsZeroLength) {
  server.on("POST", "/revoke", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
  auto response = http_send(client, {.method = "POST", .url = url("/revoke")});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 204);
  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].header("Content-Length"), "0");
  EXPECT_FALSE(received[0].has_header("Content-Type"));  // no form data was sent
}

TEST_F(HttpClientTest, SlowAnswerHitsTheTotalTimeout) {
  server.on("GET", "/slow", [&](const httplib::Request&, httplib::Response& response) {
    server.wait_for_stop(2s);
    response.set_content("late", "text/plain");
  });
  const HttpClient quick = make_client({server.connect_to(host)}, 300ms);

  const auto start = std::chrono::steady_clock::now();
  auto response = http_send(quick, {.method = "GET", .url = url("/slow")});
  const auto elapsed = std::chrono::steady_clock::now() - start;

  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::timeout);
  EXPECT_THAT(response.error().message, HasSubstr("Zeitüberschreitung"));
  EXPECT_THAT(response.error().message, HasSubstr("300 ms"));
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 1900ms);  // the server would answer after 2 s
}

TEST_F(HttpClientTest, BodyThatStallsAfterTheStatusKeepsTheStatus) {
  server.on("GET", "/stall", [&](const httplib::Request&, httplib::Response& response) {
    response.status = 401;
    response.set_chunked_content_provider("application/json", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("{\"succ", 6);
      server.wait_for_stop(2s);
      return false;
    });
  });
  server.on("GET", "/warm", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
  // Long enough for the status to arrive even on a loaded machine; the body never completes.
  const HttpClient quick = make_client({server.connect_to(host)}, 1s);
  ASSERT_TRUE(http_send(quick, {.method = "GET", .url = url("/warm")}));  // CA store loaded and cached

  auto response = http_send(quick, {.method = "GET", .url = url("/stall")});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 401);
  ASSERT_TRUE(response->body_error);
  EXPECT_EQ(response->body_error->kind, ErrorKind::timeout);
  EXPECT_THAT(response->body_error->message, HasSubstr("Zeitüberschreitung"));
}

TEST_F(HttpClientTest, OversizedBodyIsCutWithAMessage) {
  const std::string big(http_max_body_bytes + 1, 'x');
  server.on("GET", "/sized", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(big, "text/plain");
  });
  server.on("GET", "/chunked", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= big.size()) {
        sink.done();
        return true;
      }
      return sink.write(big.data() + offset, std::min<std::size_t>(64 * 1024, big.size() - offset));
    });
  });

  for (const char* path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    auto response = http_send(client, {.method = "GET", .url = url(path)});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    ASSERT_TRUE(response->body_error);
    EXPECT_EQ(response->body_error->kind, ErrorKind::too_large);
    EXPECT_THAT(response->body_error->message, HasSubstr("größer als 4 MiB"));
    EXPECT_LE(response->body.size(), http_max_body_bytes);
  }

  // A body of exactly the limit is fine.
  server.on("GET", "/limit", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(http_max_body_bytes, 'y'), "text/plain");
  });
  auto response = http_send(client, {.method = "GET", .url = url("/limit")});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_FALSE(response->body_error);
  EXPECT_EQ(response->body.size(), http_max_body_bytes);
}

TEST_F(HttpClientTest, OnlyHttpsIsSpokenOrFollowed) {
  server.on("GET", "/to-http", answer_redirect(302, "http://" + host + "/target"));
  server.on("GET", "/to-ftp", answer_redirect(301, "ftp://" + host + "/target"));
  server.on("GET", "/target", answer_text("target"));

  for (const char* path : {"/to-http", "/to-ftp"}) {
    auto response = http_send(client, {.method = "GET", .url = url(path)});
    ASSERT_FALSE(response) << path;
    EXPECT_EQ(response.error().kind, ErrorKind::refused_redirect) << path;
    EXPECT_THAT(response.error().message, HasSubstr("ohne https")) << path;
  }
  auto plain = http_send(client, {.method = "GET", .url = "http://" + host + "/target"});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, ErrorKind::invalid_argument);
  EXPECT_THAT(plain.error().message, HasSubstr("https"));

  for (const auto& request : server.received()) EXPECT_NE(request.path, "/target");
}

TEST_F(HttpClientTest, FollowsAtMostTenRedirects) {
  for (int n = 1; n <= http_max_redirects + 1; ++n) {
    server.on("GET", "/hop/" + std::to_string(n), answer_redirect(302, "/hop/" + std::to_string(n - 1)));
  }
  server.on("GET", "/hop/0", answer_text("end"));

  auto ten = http_send(client, {.method = "GET", .url = url("/hop/10")});
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(ten->body, "end");
  EXPECT_EQ(ten->effective_url, url("/hop/0"));

  auto eleven = http_send(client, {.method = "GET", .url = url("/hop/11")});
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, ErrorKind::refused_redirect);
  EXPECT_THAT(eleven.error().message, HasSubstr("Zu viele Weiterleitungen"));
}

struct MethodCase {
  int status;
  std::string expected_method;
  bool body_kept;
};

class RedirectMethodTest : public HttpClientTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(RedirectMethodTest, PostBecomesGetOnlyWhereBrowsersDoSo) {
  const MethodCase& c = GetParam();
  server.on("POST", "/start", answer_redirect(c.status, "/target"));
  server.on("GET", "/target", answer_text("ok"));
  server.on("POST", "/target", answer_text("ok"));

  auto response = http_send(client, {.method = "POST",
                                     .url = url("/start"),
                                     .headers = {{"Content-Type", "application/json"}},
                                     .body = R"({"a":1})"});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "ok");

  const auto received = server.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].method, c.expected_method);
  EXPECT_EQ(received[1].body, c.body_kept ? R"({"a":1})" : "");
  EXPECT_EQ(received[1].has_header("Content-Type"), c.body_kept);
}

INSTANTIATE_TEST_SUITE_P(Statuses, RedirectMethodTest,
                         ::testing::Values(MethodCase{301, "GET", false}, MethodCase{302, "GET", false},
                                           MethodCase{303, "GET", false}, MethodCase{307, "POST", true},
                                           MethodCase{308, "POST", true}),
                         [](const auto& info) { return std::to_string(info.param.status); });

struct OriginCase {
  std::string name;
  int status;
  std::string method;
  std::string location;  // from the first server's /start
  bool followed;         // else refused, and the other server hears nothing
  friend void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.name; }
};

class RedirectOriginTest : public HttpClientTest, public ::testing::WithParamInterface<OriginCase> {};

// The other server answers the service host on another port and the other host: whatever reaches
// it would be a leak.
TEST_P(RedirectOriginTest, RedirectsStayWithTheFirstOrigin) {
  const OriginCase& c = GetParam();
  LocalHttpsServer other(pki().server);
  const HttpClient two = make_client(
      {server.connect_to(host), other.connect_to(other_host), other.connect_to(host, 8443)});
  server.on(c.method, "/start", answer_redirect(c.status, c.location));
  server.on(c.method, "/target", answer_text("ok"));
  other.on(c.method, "/target", answer_text("ok"));

  auto response = http_send(two, {.method = c.method,
                                  .url = url("/start"),
                                  .headers = {{"authorization", "Bearer secret-token-value-123456"},
                                              {"Cookie", "a=b"},
                                              {"Content-Type", "application/json"}},
                                  .body = c.method == "POST" ? R"({"code":"secret-code"})" : ""});
  EXPECT_TRUE(other.received().empty());
  if (!c.followed) {
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::refused_redirect);
    EXPECT_EQ(response.error().message, "Eine Weiterleitung auf einen anderen Server wurde abgelehnt.");
    EXPECT_EQ(server.received().size(), 1u);
    return;
  }
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "ok");
  const auto first = server.received();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].path, "/target");
  EXPECT_EQ(first[1].header("Authorization"), "Bearer secret-token-value-123456");
  EXPECT_EQ(first[1].header("Cookie"), "a=b");
}

const std::string elsewhere = "https://" + std::string(other_host) + "/target";

INSTANTIATE_TEST_SUITE_P(
    Origins, RedirectOriginTest,
    ::testing::Values(OriginCase{"SamePathOnly", 302, "GET", "/target", true},
                      OriginCase{"SameOriginAbsolute", 302, "GET", "https://" + host + ":443/target", true},
                      OriginCase{"SameOrigin308KeepsThePost", 308, "POST", "/target", true},
                      OriginCase{"OtherHost", 302, "GET", elsewhere, false},
                      OriginCase{"OtherPort", 302, "GET", "https://" + host + ":8443/target", false},
                      OriginCase{"OtherHost301", 301, "POST", elsewhere, false},
                      OriginCase{"OtherHost303", 303, "POST", elsewhere, false},
                      OriginCase{"OtherHost307", 307, "POST", elsewhere, false},
                      OriginCase{"OtherHost308", 308, "POST", elsewhere, false},
                      OriginCase{"OtherHostUpperCase", 307, "POST", "https://ELSEWHERE.test/target", false}),
    [](const auto& info) { return info.param.name; });

// Shared origin hosts join only https on port 443 of the hosts named: a request from elsewhere, or
// to another port of a shared host, keeps its own origin.
TEST(HttpClientSharedOrigins, OnlyTheNamedHostsOnPort443ShareAnOrigin) {
  struct Case {
    std::string from;  // the request's address
    std::string to;    // the redirect's target
    std::vector<std::string> shared;
    bool followed;
  };
  const std::string other = "https://" + std::string(other_host);
  const Case cases[] = {
      {url("/start"), other + "/target", {host, std::string(other_host)}, true},
      {other + "/start", url("/target"), {host, "ELSEWHERE.test"}, true},
      {url("/start"), other + "/target", {host}, false},
      {other + "/start", url("/target"), {host}, false},
      {"https://" + host + ":8443/start", other + "/target", {host, std::string(other_host)}, false},
      {url("/start"), other + ":8443/target", {host, std::string(other_host)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    LocalHttpsServer server(pki().server);
    HttpClientOptions options{.user_agent = std::string(user_agent), .total_timeout = 5s, .shared_origin_hosts = c.shared};
    options.extra_ca_file = pki().ca_file.string();
    options.connect_to = {server.connect_to(host), server.connect_to(std::string(other_host)), server.connect_to(host, 8443),
                          server.connect_to(std::string(other_host), 8443)};
    auto client = make_http_client(std::move(options));
    ASSERT_TRUE(client) << client.error().message;
    server.on("GET", "/start", answer_redirect(302, c.to));
    server.on("GET", "/target", answer_text("ok"));
    auto response = http_send(*client, {.method = "GET", .url = c.from});
    EXPECT_EQ(response.has_value(), c.followed);
    EXPECT_EQ(server.received().size(), c.followed ? 2u : 1u);
    if (!response) {
      EXPECT_EQ(response.error().kind, ErrorKind::refused_redirect);
    }
  }
}

struct CertificateCase {
  std::string name;
  bool foreign_ca;           // server certificate signed by a CA the client does not know
  std::string server_name;   // DNS name in the server certificate
  bool client_trusts_test_ca;
};

class CertificateTest : public ::testing::TestWithParam<CertificateCase> {};

TEST_P(CertificateTest, UntrustedServerIsRefused) {
  const CertificateCase& c = GetParam();
  const TlsIdentity issuer = c.foreign_ca ? test::make_test_ca("Foreign Test CA") : pki().ca;
  LocalHttpsServer server(test::issue_server_certificate(issuer, {c.server_name}));
  server.on("GET", "/", answer_text("should not be read"));
  const HttpClient client = make_client({server.connect_to(host)}, 5s, c.client_trusts_test_ca);

  auto response = http_send(client, {.method = "GET", .url = url("/")});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::tls);
  EXPECT_THAT(response.error().message, HasSubstr("Zertifikat"));
  EXPECT_TRUE(server.received().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, CertificateTest,
                         ::testing::Values(CertificateCase{"UnknownCa", true, host, true},
                                           CertificateCase{"OtherHostName", false, "other.test", true},
                                           CertificateCase{"TestCaNotAdded", false, host, false}),
                         [](const auto& info) { return info.param.name; });

// A port of 127.0.0.1 that is bound but not listening, so that every connection to it is refused.
struct RefusingPort {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  RefusingPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
  }
  ~RefusingPort() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(HttpClientConnectionTest, RefusedConnectionIsAConnectionFailure) {
  const RefusingPort refusing;
  ASSERT_NE(refusing.port, 0);
  const HttpClient client = make_client({host + ":443:127.0.0.1:" + std::to_string(refusing.port)});
  auto response = http_send(client, {.method = "GET", .url = url("/")});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::connection);
  EXPECT_THAT(response.error().message, HasSubstr("Die Anfrage an den QuenToriva-Dienst ist fehlgeschlagen"));
}

// A port whose accept queue is full: the kernel drops every further connection attempt, so a
// client's connect never completes.
struct UnansweredPort : RefusingPort {
  int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  bool ready = false;
  UnansweredPort() {
    if (port == 0 || ::listen(fd, 0) != 0 || filler < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ready = ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~UnansweredPort() {
    if (filler >= 0) ::close(filler);
  }
};

// Connecting has no time limit of its own: only the request's total one ends it.
TEST(HttpClientConnectionTest, ASlowConnectRunsUntilTheTotalTimeout) {
  const UnansweredPort unanswered;
  ASSERT_TRUE(unanswered.ready);
  const HttpClient client = make_client({host + ":443:127.0.0.1:" + std::to_string(unanswered.port)}, 12s);
  const auto start = std::chrono::steady_clock::now();
  auto response = http_send(client, {.method = "GET", .url = url("/")});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::timeout);
  EXPECT_GE(elapsed, 11500ms);
}

// A stop ends a transfer the server holds at once, whatever it waits for, with the kind `cancelled`
// rather than a body error; the request's own time limit is far away.
struct HeldStage {
  std::string name;
  bool status_sent;  // the status and part of the body went out before the hold
};
void PrintTo(const HeldStage& stage, std::ostream* out) { *out << stage.name; }

class StoppedTransferTest : public ::testing::TestWithParam<HeldStage> {};

TEST_P(StoppedTransferTest, EndsPromptlyAsCancelled) {
  LocalHttpsServer server{pki().server};
  std::promise<void> holding;
  server.on("GET", "/held", [&](const httplib::Request&, httplib::Response& response) {
    if (!GetParam().status_sent) {
      holding.set_value();
      server.wait_for_stop(60s);
      return;
    }
    response.status = 200;
    response.set_chunked_content_provider("application/json", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("{\"succ", 6);
      holding.set_value();
      server.wait_for_stop(60s);
      return false;
    });
  });
  std::stop_source stop;
  HttpClientOptions options{.user_agent = std::string(user_agent),
                            .total_timeout = 60s,
                            .stop = stop.get_token(),
                            .extra_ca_file = pki().ca_file.string(),
                            .connect_to = {server.connect_to(host)}};
  auto client = make_http_client(std::move(options));
  ASSERT_TRUE(client) << client.error().message;

  auto sent = std::async(std::launch::async, [&] { return http_send(*client, {.method = "GET", .url = url("/held")}); });
  ASSERT_EQ(holding.get_future().wait_for(30s), std::future_status::ready) << "the server never held the request";
  const auto stopped_at = std::chrono::steady_clock::now();
  stop.request_stop();
  ASSERT_EQ(sent.wait_for(30s), std::future_status::ready) << "the stop did not end the transfer";
  const auto took = std::chrono::steady_clock::now() - stopped_at;
  const auto response = sent.get();
  ASSERT_FALSE(response) << "status " << response->status;
  EXPECT_EQ(response.error().kind, ErrorKind::cancelled);
  EXPECT_LT(took, 5s);

  // Later requests of the client are not sent at all.
  const std::size_t seen = server.received().size();
  const auto later = http_send(*client, {.method = "GET", .url = url("/held")});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, ErrorKind::cancelled);
  EXPECT_EQ(server.received().size(), seen);
}

INSTANTIATE_TEST_SUITE_P(Stages, StoppedTransferTest,
                         ::testing::Values(HeldStage{"BeforeTheStatus", false}, HeldStage{"InTheBody", true}),
                         [](const auto& info) { return info.param.name; });

// A request whose stop was asked for before it started never opens a connection.
TEST(HttpClientStopTest, AnAlreadyStoppedRequestNeverConnects) {
  RefusingPort listening;
  ASSERT_NE(listening.port, 0);
  ASSERT_EQ(::listen(listening.fd, 8), 0);
  ASSERT_EQ(::fcntl(listening.fd, F_SETFL, O_NONBLOCK), 0);
  std::stop_source stop;
  stop.request_stop();
  auto client = make_http_client({.user_agent = std::string(user_agent),
                                  .total_timeout = 5s,
                                  .stop = stop.get_token(),
                                  .connect_to = {host + ":443:127.0.0.1:" + std::to_string(listening.port)}});
  ASSERT_TRUE(client) << client.error().message;
  const auto response = http_send(*client, {.method = "POST", .url = url("/"), .body = "{}"});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::cancelled);
  // A connection attempt would wait in the listener's queue (loopback completes it at once).
  const int accepted = ::accept(listening.fd, nullptr, nullptr);
  EXPECT_LT(accepted, 0) << "a connection was opened";
  if (accepted >= 0) ::close(accepted);
}

TEST_F(HttpClientTest, OneClientServesManyThreadsAtOnce) {
  server.on("GET", "/echo", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.get_param_value("n"), "text/plain");
  });
  constexpr int threads = 4;
  constexpr int rounds = 5;
  std::atomic<int> correct{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t, copy = client] {
      for (int r = 0; r < rounds; ++r) {
        const std::string n = std::to_string(t * 100 + r);
        auto response = http_send(copy, {.method = "GET", .url = url("/echo?n=" + n)});
        if (response && response->status == 200 && response->body == n) ++correct;
        else ADD_FAILURE() << (response ? response->body : response.error().message);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(correct.load(), threads * rounds);
}

TEST_F(HttpClientTest, MalformedRequestsAreNotSent) {
  const std::vector<HttpRequest> requests = {
      {.method = "GET", .url = url("/"), .headers = {{"X-Evil", "a\r\nInjected: 1"}}},
      {.method = "GET", .url = url("/"), .headers = {{"Bad Name", "x"}}},
      {.method = "GET", .url = url("/"), .headers = {{"", "x"}}},
      {.method = "GE T", .url = url("/")},
      {.method = "", .url = url("/")},
      {.method = "GET", .url = "not a url"},
  };
  for (const auto& request : requests) {
    auto response = http_send(client, request);
    ASSERT_FALSE(response) << request.method << " " << request.url;
    EXPECT_EQ(response.error().kind, ErrorKind::invalid_argument) << request.method << " " << request.url;
  }
  EXPECT_TRUE(server.received().empty());
}

TEST(HttpClientOptionsTest, BadOptionsFailWithAMessage) {
  const test::TempDir dir;
  const auto not_pem = dir.path / "not.pem";
  test::write_file(not_pem, "this is not a certificate\n");
  struct Case {
    HttpClientOptions options;
    std::string message_part;
    ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {{.user_agent = "ua", .total_timeout = 1s, .extra_ca_file = "/nonexistent/ca.pem"}, "Zertifikatsdatei",
       ErrorKind::io},
      {{.user_agent = "ua", .total_timeout = 1s, .extra_ca_file = not_pem.string()}, "Zertifikatsdatei",
       ErrorKind::invalid_argument},
      {{.user_agent = "ua", .total_timeout = 0ms}, "Zeitbegrenzung", ErrorKind::invalid_argument},
      {{.user_agent = "ua\r\nX: y", .total_timeout = 1s}, "Kennung", ErrorKind::invalid_argument},
  };
  for (const auto& c : cases) {
    auto client = make_http_client(c.options);
    ASSERT_FALSE(client) << c.message_part;
    EXPECT_EQ(client.error().kind, c.kind) << c.message_part;
    EXPECT_THAT(client.error().message, HasSubstr(c.message_part));
    EXPECT_EQ(client.error().message.find('\n'), std::string::npos);
  }
}

TEST(HttpClientOptionsTest, UnbuiltClientFailsCleanly) {
  auto response = http_send(HttpClient{}, {.method = "GET", .url = url("/")});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::invalid_argument);
}

}  // namespace
}  // namespace qv
