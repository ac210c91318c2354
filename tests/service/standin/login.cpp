/*
 * Plays the service's part in a browser login with two GET handlers. The first checks state and
 * challenge, issues a random code, stores the login and answers with a page whose button is the
 * deep link. The second finds the stored login by its state, compares code and verifier, uses the
 * code up and records the outcome. Both lists are shared between the server's handlers and the
 * test's thread, so they are touched only under mutex_, and changed_ wakes whoever waits for a
 * completion.
 */
#include "service/standin/login.hpp"

#include <httplib.h>

#include <algorithm>
#include <utility>

#include "base/crypto.hpp"
#include "base/url.hpp"

namespace qv::test {
namespace {

constexpr std::string_view deep_link_base = "quentoriva-windows://auth/callback";

// True for an empty text as well, so the caller's length checks are what turn away a missing
// parameter.
bool all_of(std::string_view text, bool (*allowed)(char)) { return std::ranges::all_of(text, allowed); }
bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool base64url(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Goes character by character, so an inserted "&amp;" is not escaped again: "?code=X&state=Y"
// becomes "?code=X&amp;state=Y". The result fits element text and double-quoted attributes.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Leaves the body element open; what the handlers append has to close it. __REPORT__ is a marker
// for `page` to fill, so this text must pass through it before it is sent.
constexpr std::string_view page_head = R"html(<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>QuenToriva-Anmeldung (Stand-in)</title>
<style>
  body { margin: 0; padding: 48px; font: 16px sans-serif; background: #f4f1ea; color: #1d2a3a; }
  main { max-width: 560px; margin: auto; background: #fff; border-left: 8px solid #2a9d8f; padding: 20px 28px; }
  a.button { display: inline-block; margin-top: 12px; padding: 10px 18px; background: #1d4e89; color: #fff;
             text-decoration: none; }
</style>
__REPORT__
</head><body>)html";

// The completion page is shown in the main window: it carries the title bar there, like the
// service's pages, and leads back to the start page.
constexpr std::string_view completion_body = "__TITLEBAR__<main>";

// "login-complete" at load; "completion-shown" once the title bar shows the shell's tab state, with
// the element at the close button's place, the tabs shown, the active one and where on the screen the
// link to the start page is.
constexpr std::string_view completion_script = R"html(<script>
  window.addEventListener("load", () => report("login-complete", { ok: loginOk }));
  document.addEventListener("quentoriva:windows-tabs-state", (event) => {
    const atClose = document.elementFromPoint(innerWidth - 23, 23);
    report("completion-shown", { ok: loginOk, atClose: (atClose && atClose.id) || "",
                                 tabs: String(document.querySelectorAll("#tabs .tab").length),
                                 active: String(event.detail.activeId),
                                 start: screenCentre(byId("start")) });
  }, { once: true });
</script>)html";

}  // namespace

LoginDesk::LoginDesk(LocalHttpsServer& server, std::function<std::string(std::string_view)> page) {
  server.on("GET", std::string(login_path), [this, page](const httplib::Request& request, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    // Filled in the order of LoginRequest's fields. Code and deep link stay blank until the checks
    // have passed; platform, runtime and app_version are recorded as received, for the test to
    // judge.
    LoginRequest login{request.get_param_value("state"),    request.get_param_value("challenge"),
                       request.get_param_value("platform"), request.get_param_value("runtime"),
                       request.get_param_value("app_version"), "", ""};
    // The state is 32 bytes as 64 hex digits. The challenge is a SHA-256 digest in base64url
    // without padding: 256 bits at 6 a character make 43.
    if (login.state.size() != 64 || !all_of(login.state, lower_hex) || login.challenge.size() != 43 ||
        !all_of(login.challenge, base64url)) {
      response.status = 400;
      response.set_content(page(std::string(page_head) + "<h1>Ungültige Anmeldeanfrage</h1></main></body></html>"),
                           "text/html; charset=utf-8");
      // A refused request is not recorded, so requests() lists only logins that were given a code.
      return;
    }
    const auto bytes = random_bytes(32);
    if (!bytes) {
      response.status = 500;
      return;
    }
    login.code = base64url_encode(*bytes);
    // Two encodings in this order: first the values for the URL, then the finished link for the
    // HTML attribute.
    login.deep_link = std::string(deep_link_base) + "?" + form_urlencode({{"code", login.code}, {"state", login.state}});
    const std::string link = html_escaped(login.deep_link);
    {
      std::lock_guard held(mutex_);
      // Stored before the page goes out, so the completion request that follows from its link
      // finds the login.
      requests_.push_back(login);
    }
    changed_.notify_all();
    response.set_content(
        page(std::string(page_head) +
             "<main><h1>Anmeldung beim Stand-in-Dienst</h1>"
             "<p>Hier fragt der Dienst nach dem Passkey. Der Stand-in nimmt jede Anmeldung an: der Knopf gibt "
             "QuenToriva über den Deep Link einen einmaligen Code zurück.</p>"
             "<p><a class=\"button\" id=\"back\" href=\"" + link + "\">Anmelden und zu QuenToriva zurückkehren</a></p>"
             "</main></body></html>"),
        "text/html; charset=utf-8");
  });

  server.on("GET", std::string(login_completion_path),
            [this, page](const httplib::Request& request, httplib::Response& response) {
              response.set_header("Cache-Control", "no-store");
              // All its flags start as false, so an unknown state needs no branch of its own: it
              // is recorded as it is and answered with 400.
              LoginCompletion completion;
              completion.state = request.get_param_value("state");
              const std::string code = request.get_param_value("code");
              const std::string verifier = request.get_param_value("verifier");
              const Sha256Digest digest = sha256(verifier);
              // The S256 method of PKCE: the verifier belongs to the login if its hashed and
              // encoded form equals the challenge sent at the start.
              const std::string challenge = base64url_encode(digest);
              {
                std::lock_guard held(mutex_);
                // A cleared code marks a login as used, so repeating a completion finds nothing
                // and `known` stays false. If the login page was loaded twice with one state, the
                // older unused entry is taken first.
                const auto login = std::ranges::find_if(requests_, [&](const LoginRequest& r) {
                  return r.state == completion.state && !r.code.empty();
                });
                if (login != requests_.end()) {
                  completion.known = true;
                  completion.code_matches = login->code == code;
                  completion.verifier_matches = login->challenge == challenge;
                  // Happens even if the code or the verifier was wrong, so a failed attempt also
                  // uses up the login. From then on requests() shows this entry with an empty
                  // code, while its deep_link still contains it.
                  login->code.clear();  // one completion per code
                }
                completions_.push_back(completion);
              }
              changed_.notify_all();
              const bool ok = completion.ok();
              response.status = ok ? 200 : 400;
              // loginOk has to be defined in a script ahead of completion_script, which reads it
              // in its event handlers. It is a string because it travels as a query parameter of
              // the report.
              response.set_content(
                  page(std::string(page_head) + std::string(completion_body) +
                       (ok ? "<h1>Anmeldung abgeschlossen</h1><p>QuenToriva ist mit dem Konto verbunden.</p>"
                           : "<h1>Anmeldung fehlgeschlagen</h1><p>Code, State oder Verifier passen nicht.</p>") +
                       "<p><a class=\"button\" id=\"start\" href=\"/\">Zur Startseite</a></p></main>"
                       "<script>const loginOk = \"" + (ok ? "true" : "false") + "\";</script>" +
                       std::string(completion_script) + "</body></html>"),
                  "text/html; charset=utf-8");
            });
}

std::vector<LoginRequest> LoginDesk::requests() const {
  std::lock_guard held(mutex_);
  return requests_;
}

std::vector<LoginCompletion> LoginDesk::completions() const {
  std::lock_guard held(mutex_);
  return completions_;
}

// Returns at once if a completion is already there, and gives the first one recorded, failed ones
// included. A second call therefore returns the same entry, not the next.
std::optional<LoginCompletion> LoginDesk::wait_for_completion(std::chrono::milliseconds timeout) const {
  std::unique_lock held(mutex_);
  if (!changed_.wait_for(held, timeout, [&] { return !completions_.empty(); })) return std::nullopt;
  return completions_.front();
}

}  // namespace qv::test
