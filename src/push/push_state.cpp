/*
 * Prepares what a push sign-in starts from: the shared state with its HTTP client, and a
 * registration that joins a lasting device id to values made anew on each call. The id is read
 * from the settings store, or made and saved there first; verifier, challenge and state follow.
 * Once all of them exist, the registration is put into the shared state under its lock and a copy
 * is returned.
 */
#include "push/push_state.hpp"

#include <algorithm>
#include <utility>

#include "base/crypto.hpp"
#include "push/service_call.hpp"
#include "push/tokens.hpp"
#include "shell/settings_store.hpp"

namespace qv {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Groups of 8-4-4-4-12 digits put the hyphens at 8, 8+1+4 = 13, 18 and 23.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

// A store that would not open replaces the caller's message; otherwise that message stands
// directly before the store's text, so it brings its own separator.
Error store_failure(std::string_view message, const SettingsFailure& failure) {
  if (failure.kind == SettingsFailureKind::open) {
    return {ErrorKind::io, "Der lokale App-Store konnte nicht geöffnet werden: " + failure.message};
  }
  return {ErrorKind::io, std::string(message) + failure.message};
}

}  // namespace

std::expected<std::shared_ptr<WindowsPushState>, Error> new_windows_push_state(const PushServiceOptions& options) {
  auto state = std::make_shared<WindowsPushState>();
  auto client = make_push_http_client(options, state->stop.get_token());
  if (!client) {
    return fail(client.error().kind,
                "Der HTTP-Client für Windows-Push konnte nicht erstellt werden. " + client.error().message);
  }
  state->client = std::move(*client);
  return state;
}

bool is_uuid_text(std::string_view text) {
  if (text.size() == 32) return std::ranges::all_of(text, is_hex);
  if (text.size() == 38) return text.front() == '{' && text.back() == '}' && is_hyphenated_uuid(text.substr(1, 36));
  if (text.starts_with("urn:uuid:")) return is_hyphenated_uuid(text.substr(9));
  return is_hyphenated_uuid(text);
}

std::expected<PendingPushRegistration, Error> prepare_push_registration(PushContext& context) {
  SettingsStore& store = *context.settings;
  auto stored = get_setting(store, push_device_id_key);
  // A failed read ends here: going on would overwrite an id that may well be stored.
  if (!stored) return std::unexpected(store_failure("", stored.error()));

  PendingPushRegistration registration;
  // A missing value, a value that is no string and a text that is no UUID all lead to a new id; a
  // valid one keeps its spelling, braces included.
  if (*stored && (*stored)->is_string() && is_uuid_text((*stored)->get_ref<const std::string&>())) {
    registration.device_id = (*stored)->get<std::string>();
  } else {
    auto made = uuid_v4();
    if (!made) return fail(ErrorKind::other, made.error());
    // Saved before it is used, so no registration carries an id the store failed to take.
    if (auto saved = set_setting(store, push_device_id_key, Json(*made)); !saved) {
      return std::unexpected(store_failure("Die Windows-Geräte-ID konnte nicht gespeichert werden: ", saved.error()));
    }
    registration.device_id = std::move(*made);
  }

  registration.verifier = QV_TRY(generate_random_token());
  registration.challenge = sha256_base64url(registration.verifier);
  registration.state = QV_TRY(generate_random_state());

  // Locked last, so a failure above leaves the earlier pending registration in place.
  auto held = context.push->pending_registration.lock();
  if (!held) return fail(ErrorKind::other, "Der Windows-Push-Status konnte nicht gesperrt werden.");
  **held = registration;
  return registration;
}

PushRegistrationPublic public_push_registration(const PendingPushRegistration& registration) {
  return {registration.device_id, registration.state, registration.challenge};
}

std::optional<std::string> current_push_session_token(WindowsPushState& state) {
  return state.session_token.snapshot_or(std::nullopt);
}

}  // namespace qv
