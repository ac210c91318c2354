/*
 * Answers the REST endpoints from a script and keeps a record of each call. One handler per
 * endpoint notes the request, takes the next scripted answer or else the default, waits if that
 * answer is held, and then sends it whole, stalled or cut. The test's thread and the server's
 * handlers meet in State, whose mutex guards the queues, defaults, release counts and calls.
 */
#include "service/standin/rest.hpp"

#include <algorithm>

namespace qv::test {
namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char above 127 can have.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

ScriptedAnswer json_answer(int status, std::string body) {
  return {.status = status, .body = std::move(body)};
}

ScriptedAnswer html_answer(int status) {
  return {.status = status,
          .body = "<!doctype html><html><head><title>Fehler</title></head><body><h1>Interner Fehler</h1></body></html>",
          .content_type = "text/html; charset=utf-8"};
}

ScriptedAnswer redirect_answer(int status, std::string location) {
  return {.status = status, .body = "", .content_type = "text/plain", .location = std::move(location)};
}

// Wraps any other answer, as in held(json_answer(401, "")).
ScriptedAnswer held(ScriptedAnswer answer) {
  answer.held = true;
  return answer;
}

std::optional<std::string> RestCall::header(std::string_view name) const {
  // The handler stores names in lower case, so the name asked for is lowered too: "Content-Type"
  // finds "content-type".
  const auto found = headers.find(lower(name));
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

// Each handler holds its own shared_ptr to the state, so a handler still registered on the server
// keeps it alive after this object is gone. The server itself is held only by reference.
ServiceRest::ServiceRest(LocalHttpsServer& server) : state_(std::make_shared<State>()) {
  // Gives every endpoint a plain success first. The three special defaults below must come after
  // this loop, or it would overwrite them.
  for (const std::string_view endpoint : rest_endpoints) {
    state_->defaults[std::string(endpoint)] = ScriptedAnswer{};
  }
  state_->defaults["push/exchange"] =
      json_answer(200, R"({"success":true,"token":")" + std::string(standin_push_token) + R"("})");
  state_->defaults["passkey/fail"] = {.status = 204, .body = "", .content_type = "text/plain"};
  state_->defaults["push/poll"] = json_answer(200, R"({"success":true,"events":[]})");

  for (const std::string_view endpoint : rest_endpoints) {
    const auto handle = [state = state_, &server, endpoint = std::string(endpoint)](const httplib::Request& request,
                                                                                     httplib::Response& response) {
      RestCall call{.host = request.get_header_value("Host"),
                    .method = request.method,
                    .endpoint = endpoint,
                    .query = {},
                    .body = request.body,
                    .headers = {}};
      for (const auto& [name, value] : request.headers) call.headers.emplace(lower(name), value);
      // Put together from the decoded parameters, so the text can differ from the raw query
      // string.
      for (const auto& [name, value] : request.params) {
        call.query += (call.query.empty() ? "" : "&") + name + "=" + value;
      }
      ScriptedAnswer answer;
      {
        std::lock_guard held_lock(state->mutex);
        // Recording the call and choosing its answer happen under one lock, so with parallel
        // requests the order of the calls matches the order of the scripted answers.
        state->calls.push_back(call);
        auto& queue = state->scripts[endpoint];
        if (queue.empty()) {
          answer = state->defaults[endpoint];
        } else {
          // A scripted answer is used once, a default is copied and stays. With two answers
          // scripted, the third call gets the default.
          answer = std::move(queue.front());
          queue.pop_front();
        }
      }
      // Comes before the wait for a release, so wait_for_calls can see a request whose answer is
      // still held.
      state->changed.notify_all();
      // A held answer waits for its release, or for the server to stop.
      while (answer.held) {
        {
          std::lock_guard held_lock(state->mutex);
          // Releases are counted, so one given before the request arrives is not lost. Each lets a
          // single held answer go.
          if (auto& count = state->releases[endpoint]; count > 0) {
            --count;
            break;
          }
        }
        // Waits outside the lock, so release() and other requests can get in between two looks. If
        // the server stops, the handler returns without an answer.
        if (server.wait_for_stop(std::chrono::milliseconds(10))) return;
      }
      response.status = answer.status;
      if (!answer.location.empty()) response.set_header("Location", answer.location);
      // The providers below run after this handler has returned, so they capture a copy of the
      // body and not the local answer.
      const std::string body = answer.body;
      switch (answer.delivery) {
        case ScriptedAnswer::Delivery::whole:
          response.set_content(body, answer.content_type);
          break;
        case ScriptedAnswer::Delivery::stall:
          response.set_chunked_content_provider(answer.content_type,
                                                [&server, body](std::size_t offset, httplib::DataSink& sink) {
                                                  // The next call has an offset above 0 and blocks
                                                  // until the server stops or two minutes pass;
                                                  // returning false then ends the connection.
                                                  if (offset == 0) return sink.write(body.data(), body.size() / 2);
                                                  server.wait_for_stop(std::chrono::minutes(2));
                                                  return false;
                                                });
          break;
        case ScriptedAnswer::Delivery::cut:
          // Announces 64 bytes more than the body has and sends half of it: for 100 bytes, 164
          // announced and 50 sent. The client can tell from the length that the answer is
          // incomplete.
          response.set_content_provider(body.size() + 64, answer.content_type,
                                        [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset == 0) return sink.write(body.data(), body.size() / 2);
                                          return false;
                                        });
          break;
      }
    };
    const std::string path = std::string(rest_prefix) + std::string(endpoint);
    // One handler serves both methods and does not judge which was right; a test checks
    // RestCall::method for that.
    server.on("GET", path, handle);
    server.on("POST", path, handle);
  }
}

// Adds to answers still waiting from an earlier call and does not replace them.
void ServiceRest::script(std::string_view endpoint, std::vector<ScriptedAnswer> answers) {
  std::lock_guard held_lock(state_->mutex);
  auto& queue = state_->scripts[std::string(endpoint)];
  for (auto& answer : answers) queue.push_back(std::move(answer));
}

void ServiceRest::set_default(std::string_view endpoint, ScriptedAnswer answer) {
  std::lock_guard held_lock(state_->mutex);
  state_->defaults[std::string(endpoint)] = std::move(answer);
}

// Needs no notification, because held answers look at the count every 10 ms.
void ServiceRest::release(std::string_view endpoint) {
  std::lock_guard held_lock(state_->mutex);
  ++state_->releases[std::string(endpoint)];
}

std::vector<RestCall> ServiceRest::calls(std::string_view endpoint) const {
  std::lock_guard held_lock(state_->mutex);
  std::vector<RestCall> out;
  for (const auto& call : state_->calls) {
    if (call.endpoint == endpoint) out.push_back(call);
  }
  return out;
}

std::vector<RestCall> ServiceRest::all_calls() const {
  std::lock_guard held_lock(state_->mutex);
  return state_->calls;
}

// Counts from the start of the recording, not from this call: to wait for a second request, ask
// for 2. False means the time ran out.
bool ServiceRest::wait_for_calls(std::string_view endpoint, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock held_lock(state_->mutex);
  return state_->changed.wait_for(held_lock, timeout, [&] {
    return static_cast<std::size_t>(std::ranges::count(state_->calls, endpoint, &RestCall::endpoint)) >= count;
  });
}

}  // namespace qv::test
