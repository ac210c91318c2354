// Where the service's calls may be redirected: between the service host and "www." plus it (https,
// port 443), at most ten times; every other target is refused before anything is sent there.
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "base/text.hpp"

#include "push/service_call.hpp"
#include "service/push/push_fixture.hpp"

namespace qv {
namespace {

const std::string www_host = test::www_service_host();
const std::string session = "session-token-R-0123456789abcdef";
const std::string state_path = std::string(test::rest_prefix) + "push/state";

std::string on(const std::string& origin) { return origin + state_path; }
const std::string bare = "https://" + service_host;
const std::string www = "https://" + www_host;

struct RedirectCase {
  std::string name;
  int status;
  std::string method;
  std::vector<std::string> targets;  // Location of each redirect, in order
  bool followed;                     // else refused at the last target
  std::string refusal{};
  friend void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }
};

// The Host header's host, in lower case, without the default port.
std::string host_of(const test::RestCall& call) {
  std::string host = ascii_lowercase(call.host);
  if (host.ends_with(":443")) host.resize(host.size() - 4);
  return host;
}

struct RedirectTest : PushServiceTest, ::testing::WithParamInterface<RedirectCase> {
  PushServiceOptions with_more_hosts() const {
    PushServiceOptions more = options();
    // Where a refused target would lead if it were followed: the stand-in, which records it.
    for (const std::string& host : {www_host, "api." + service_host, "www.www." + service_host})
      more.connect_to.push_back(standin.https->connect_to(host));
    more.connect_to.push_back(standin.https->connect_to(www_host, 8443));
    return more;
  }
};

TEST_P(RedirectTest, StaysOnTheServicesTwoAddresses) {
  const RedirectCase& c = GetParam();
  std::vector<test::ScriptedAnswer> answers;
  for (const std::string& target : c.targets) answers.push_back(test::redirect_answer(c.status, target));
  answers.push_back(test::json_answer(200, R"({"success":true,"tray":{"mailbox_unread":2}})"));
  rest().script("push/state", std::move(answers));

  std::stop_source stop;
  auto client = make_push_http_client(with_more_hosts(), stop.get_token());
  ASSERT_TRUE(client) << client.error().message;
  const std::string body = R"({"probe":"redirect"})";
  auto response = http_send(*client, service_request({.method = c.method,
                                                      .endpoint = endpoint::push_state,
                                                      .token = session,
                                                      .body = c.method == "POST" ? std::optional(body) : std::nullopt}));
  const auto calls = rest().calls("push/state");
  if (!c.followed) {
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::refused_redirect);
    EXPECT_EQ(response.error().message, c.refusal);
    // Nothing went to the refused target: the calls are the redirects before it.
    EXPECT_EQ(calls.size(), c.targets.size());
    for (const auto& call : calls) EXPECT_THAT(host_of(call), ::testing::AnyOf(service_host, www_host));
    return;
  }
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  ASSERT_EQ(calls.size(), c.targets.size() + 1);
  EXPECT_EQ(host_of(calls.front()), service_host);
  for (std::size_t i = 0; i < c.targets.size(); ++i) {
    const auto target = parse_url(c.targets[i]);
    ASSERT_TRUE(target) << c.targets[i];
    EXPECT_EQ(host_of(calls[i + 1]), target->hostname()) << i;
    // The same service: the token goes along, and a 307 or 308 keeps the method and the body.
    EXPECT_EQ(calls[i + 1].header("Authorization"), "Bearer " + session) << i;
    if (c.status == 307 || c.status == 308) {
      EXPECT_EQ(calls[i + 1].method, c.method) << i;
      EXPECT_EQ(calls[i + 1].body, c.method == "POST" ? body : "") << i;
    }
  }
}

const std::string other_server = "Eine Weiterleitung auf einen anderen Server wurde abgelehnt.";
const std::string without_https = "Eine Weiterleitung auf eine Adresse ohne https wurde abgelehnt.";
const std::string too_many = "Zu viele Weiterleitungen (mehr als 10).";

// `count` redirects back and forth between the two addresses, starting with "www.".
std::vector<std::string> back_and_forth(int count) {
  std::vector<std::string> targets;
  for (int i = 0; i < count; ++i) targets.push_back(on(i % 2 == 0 ? www : bare));
  return targets;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RedirectTest,
    ::testing::Values(
        RedirectCase{"ToWww", 302, "GET", {on(www)}, true},
        RedirectCase{"ToWwwUpperCase", 301, "GET", {"https://WWW." + service_host + state_path}, true},
        RedirectCase{"ToWwwWithItsPort", 302, "GET", {on(www + ":443")}, true},
        RedirectCase{"ToWwwKeepsThePost", 308, "POST", {on(www)}, true},
        RedirectCase{"ToWwwAndBack", 307, "POST", {on(www), on(bare)}, true},
        RedirectCase{"TenTimesBackAndForth", 302, "GET", back_and_forth(10), true},
        RedirectCase{"ElevenTimesBackAndForth", 302, "GET", back_and_forth(11), false, too_many},
        RedirectCase{"ToWwwOverHttp", 302, "GET", {on("http://" + www_host)}, false, without_https},
        RedirectCase{"ToWwwOnAnotherPort", 307, "POST", {on(www + ":8443")}, false, other_server},
        RedirectCase{"ToAnotherSubdomain", 307, "POST", {on("https://api." + service_host)}, false, other_server},
        RedirectCase{"ToWwwTwice", 302, "GET", {on("https://www.www." + service_host)}, false, other_server},
        RedirectCase{"ToWwwWithoutTheDot", 302, "GET", {on("https://www" + service_host)}, false, other_server},
        RedirectCase{"ToAHostEndingWithTheService", 302, "GET", {on("https://" + service_host + "." + test::foreign_host)},
                     false, other_server},
        RedirectCase{"ToAnotherHostAfterWww", 307, "POST", {on(www), on("https://" + std::string(test::foreign_host))},
                     false, other_server}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qv
