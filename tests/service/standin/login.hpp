// The service's login page and completion page, as far as the browser login needs them: the login
// page (opened in the default browser) issues a one-time code and answers with the deep link back to
// the program; the completion page (loaded in the main web view) checks code, state and verifier.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_tls.hpp"

namespace qv::test {

inline constexpr std::string_view login_path = "/windows-app/anmelden/";
inline constexpr std::string_view login_completion_path = "/windows-app/passkey/complete/";

struct LoginRequest {
  std::string state, challenge, platform, runtime, app_version;
  std::string code;  // issued for it
  std::string deep_link;
};

struct LoginCompletion {
  std::string state;
  bool known = false;             // a login with this state was asked for and not completed before
  bool code_matches = false;      // the code issued for it
  bool verifier_matches = false;  // its SHA-256 (base64url) is the login's challenge
  bool ok() const { return known && code_matches && verifier_matches; }
};

struct LoginDesk {
  // Serves both pages on `server`; `page` fills a page's shared parts (its report script).
  LoginDesk(LocalHttpsServer& server, std::function<std::string(std::string_view)> page);

  std::vector<LoginRequest> requests() const;
  std::vector<LoginCompletion> completions() const;
  std::optional<LoginCompletion> wait_for_completion(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<LoginRequest> requests_;
  std::vector<LoginCompletion> completions_;
};

}  // namespace qv::test
