/*
 * Runs a login that leaves the app for the default browser and returns through a deep link.
 * Starting stores a state and verifier as the one pending login in the context, then opens the
 * login page with the state and the verifier's hash. Completing takes that login out, compares
 * state and age, and sends the main web view to the completion page with the code and the
 * verifier. Failures after the start end in a local notification, and also in a background report
 * when a pending login was there to supply its state and verifier.
 */
#include "push/login.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "base/crypto.hpp"
#include "base/output.hpp"
#include "base/text.hpp"
#include "build_settings.hpp"
#include "push/context.hpp"
#include "shell/bridge_addresses.hpp"
#include "push/failure_report.hpp"
#include "push/service_call.hpp"

namespace qv {
namespace {

// The path has to bring its own leading slash, as both path constants do.
std::string bare_service_address(std::string_view path) {
  return "https://" + std::string(build::service_host) + std::string(path);
}

// The address with the pairs appended to its query.
std::expected<Url, UrlFailure> address_with_query(const std::string& address,
                                                  const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto url = parse_url(address);
  if (!url) return url;
  const std::string added = form_urlencode(pairs);
  // An existing query "a=1" becomes "a=1&state=..", while a missing or empty one is replaced, so
  // no stray "&" comes first.
  url->query = url->query && !url->query->empty() ? *url->query + "&" + added : added;
  return url;
}

std::string describe(UrlFailure failure) {
  return failure == UrlFailure::needs_idna ? "Der Host benötigt IDNA." : "Keine gültige Adresse.";
}

// Uses the state and verifier of the stored login, not what a link delivered.
void report(PushContext& context, const PendingPasskeyLogin& login, PasskeyFailureReason reason) {
  spawn_passkey_failure_report(context, login.state, login.verifier, reason);
}

// Reading and clearing happen under one lock, so two callers can't both get the same login. A
// failed lock looks the same to the caller as no pending login.
std::optional<PendingPasskeyLogin> take_pending(PushContext& context) {
  auto held = context.passkey->pending.lock();
  if (!held) return std::nullopt;
  return std::exchange(**held, std::nullopt);
}

}  // namespace

std::string login_page_address() { return bare_service_address(login_page_path); }
std::string login_completion_address() { return bare_service_address(login_completion_path); }

// The login is stored before the browser opens, because the link back can only be matched against
// a stored state. A second start replaces the first, whose link then fails with a state mismatch.
std::expected<void, Error> start_passkey_login(PushContext& context) {
  const std::string state = QV_TRY(generate_random_state());
  const std::string verifier = QV_TRY(generate_random_token());
  // Only this hash goes into the login page's address. The verifier itself stays in memory until
  // the completion or a failure report.
  const std::string challenge = sha256_base64url(verifier);

  {
    auto held = context.passkey->pending.lock();
    if (!held) return fail(ErrorKind::other, "Der Passkey-Status konnte nicht gesperrt werden.");
    **held = PendingPasskeyLogin{state, verifier, context.clock.now()};
  }

  // The callback is optional; without it the "runtime" pair is sent with an empty value.
  const std::string runtime = context.platform.runtime_name ? context.platform.runtime_name() : std::string();
  auto address = address_with_query(login_page_address(), {{"state", state},
                                                           {"challenge", challenge},
                                                           {"platform", "windows"},
                                                           {"runtime", runtime},
                                                           {"app_version", std::string(app_version)}});
  if (!address) {
    return fail(ErrorKind::invalid_argument, "Die Passkey-Startadresse ist ungültig: " + describe(address.error()));
  }

  // A missing callback becomes an ordinary error, so it takes the same cleanup path as a browser
  // that failed to open.
  std::expected<void, Error> opened =
      context.platform.open_in_browser
          ? context.platform.open_in_browser(*address)
          : std::expected<void, Error>(fail(ErrorKind::other, "Kein Standardbrowser verfügbar."));
  if (opened) return {};

  // Only this very login is forgotten; a newer one stays.
  if (auto held = context.passkey->pending.lock(); held && **held && (**held)->state == state) **held = std::nullopt;
  // The kind of the original error is kept, and only its message gets a prefix.
  return fail(opened.error().kind, "Der Standardbrowser konnte nicht geöffnet werden: " + opened.error().message);
}

// A failed start is shown locally only; nothing is reported to the service.
void handle_passkey_start(PushContext& context) {
  if (auto started = start_passkey_login(context); !started) notify_passkey_login_failed(context, started.error().message);
}

void notify_passkey_login_failed(PushContext& context, std::string_view message) {
  err_line(std::string(passkey_line_prefix) + std::string(message));
  if (context.platform.show_main_window) context.platform.show_main_window();
  show_windows_notification(context, passkey_notification_title, one_line(message));
}

// Serves links that are rejected before the pending login is read. Such a link still uses the
// login up, so a later well-formed link finds none.
void abort_passkey_login(PushContext& context, PasskeyFailureReason reason, std::string_view message) {
  if (auto taken = take_pending(context)) report(context, *taken, reason);
  notify_passkey_login_failed(context, message);
}

// The checks run from cheap to stateful: presence, format, then the pending login, its state and
// its age. The link's values go into the completion address only after all of them passed.
void complete_passkey_login(PushContext& context, const Url& address) {
  const std::optional<std::string> code = query_value(address, "code");
  const std::optional<std::string> state = query_value(address, "state");
  using enum PasskeyFailureReason;
  if (!code) return abort_passkey_login(context, missing_code, "Der einmalige Anmeldecode fehlt.");
  if (!state) return abort_passkey_login(context, missing_state, "Die Sicherheitsprüfung der Anmeldung fehlt.");
  if (!is_one_time_code(*code)) {
    return abort_passkey_login(context, invalid_code, "Der einmalige Anmeldecode hat ein ungültiges Format.");
  }
  if (!is_hex_state(*state)) {
    return abort_passkey_login(context, invalid_state, "Die Sicherheitsprüfung hat ein ungültiges Format.");
  }

  // Taken out before the state and age are compared, so a login gets one try whatever the result.
  // The inner scope releases the lock before any notification, window or web view call.
  std::optional<PendingPasskeyLogin> login;
  {
    auto held = context.passkey->pending.lock();
    if (!held) return notify_passkey_login_failed(context, "Der lokale Passkey-Status konnte nicht gelesen werden.");
    login = std::exchange(**held, std::nullopt);
  }
  // Also the result of a second link for a login already used. Without a stored verifier there is
  // nothing to report.
  if (!login) {
    return notify_passkey_login_failed(context, "Es wurde keine Passkey-Anmeldung aus dieser App gestartet.");
  }
  // Dereferences the login, so it may be called only below the check above.
  const auto fail_with = [&](PasskeyFailureReason reason, std::string_view message) {
    report(context, *login, reason);
    notify_passkey_login_failed(context, message);
  };
  if (*state != login->state) {
    return fail_with(state_mismatch, "Die Sicherheitsprüfung der Anmeldung stimmt nicht überein.");
  }
  if (context.clock.now() - login->started_at > passkey_login_lifetime) {
    return fail_with(expired, "Die Passkey-Anmeldung ist abgelaufen. Bitte erneut starten.");
  }

  auto completion = address_with_query(login_completion_address(), {{"code", *code},
                                                                     {"state", *state},
                                                                     {"verifier", login->verifier},
                                                                     {"platform", "windows"},
                                                                     {"app_version", std::string(app_version)}});
  if (!completion) {
    return fail_with(completion_url, "Die interne Abschlussadresse ist ungültig: " + describe(completion.error()));
  }
  if (context.platform.show_main_window) context.platform.show_main_window();
  // A missing callback yields not_found, the same kind that the branch below treats as a missing
  // main view. Other kinds are reported as a failed navigation.
  std::expected<void, Error> navigated =
      context.platform.navigate_main_webview
          ? context.platform.navigate_main_webview(*completion)
          : std::expected<void, Error>(fail(ErrorKind::not_found, "Keine Hauptansicht."));
  if (navigated) return;
  if (navigated.error().kind == ErrorKind::not_found) {
    return fail_with(main_webview, "Die QuenToriva-Hauptansicht wurde nicht gefunden.");
  }
  // The engine's text may repeat the address, which holds the code and the verifier.
  const std::array<std::string, 3> secrets{completion->href(), *code, login->verifier};
  fail_with(navigation, "Die Anmeldung konnte nicht in QuenToriva übernommen werden: " +
                            without_secrets(navigated.error().message, secrets));
}

}  // namespace qv
