// The service's REST interface on a local HTTPS server, with answers scripted per endpoint: any
// status, HTML or JSON bodies (malformed, duplicate keys, array forms), redirects, answers held
// until the test lets them go, bodies that stall or are cut off. Every call is recorded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_tls.hpp"

namespace qv::test {

inline constexpr std::string_view rest_prefix = "/wp-json/quentoriva/v1/windows/";
inline constexpr std::string_view rest_endpoints[] = {"passkey/fail", "push/exchange", "push/channel", "push/state",
                                                      "push/poll",    "push/ack",      "push/revoke"};
// The token the default exchange answer hands out.
inline constexpr std::string_view standin_push_token = "standin-session-token-0123456789abcdef";

struct ScriptedAnswer {
  enum class Delivery {
    whole,
    stall,  // the status and half the body, then nothing until the server stops
    cut,    // the status and half the body of a longer announced length, then the connection ends
  };
  int status = 200;
  std::string body = R"({"success":true})";
  std::string content_type = "application/json";
  std::string location{};  // Location header of a redirect
  Delivery delivery = Delivery::whole;
  bool held = false;  // answers only once the test calls release() for it
};

ScriptedAnswer json_answer(int status, std::string body);
ScriptedAnswer html_answer(int status);
ScriptedAnswer redirect_answer(int status, std::string location);
ScriptedAnswer held(ScriptedAnswer answer);

struct RestCall {
  std::string host;  // the Host header
  std::string method;
  std::string endpoint;  // "push/state"
  std::string query;
  std::string body;
  std::multimap<std::string, std::string> headers;  // names in lower case

  // The first value of the header (any case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

class ServiceRest {
 public:
  // Registers the endpoints (GET and POST each) on `server`, which must outlive the calls.
  explicit ServiceRest(LocalHttpsServer& server);

  // Answers for the next calls of the endpoint, in order; after them the endpoint's default.
  void script(std::string_view endpoint, std::vector<ScriptedAnswer> answers);
  void set_default(std::string_view endpoint, ScriptedAnswer answer);
  // Lets the oldest held answer of the endpoint go.
  void release(std::string_view endpoint);

  std::vector<RestCall> calls(std::string_view endpoint) const;
  std::vector<RestCall> all_calls() const;
  // Waits until the endpoint was called `count` times (held answers count once they arrived).
  bool wait_for_calls(std::string_view endpoint, std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, std::deque<ScriptedAnswer>, std::less<>> scripts;
    std::map<std::string, ScriptedAnswer, std::less<>> defaults;
    std::map<std::string, std::size_t, std::less<>> releases;
    std::vector<RestCall> calls;
  };
  std::shared_ptr<State> state_;
};

}  // namespace qv::test
