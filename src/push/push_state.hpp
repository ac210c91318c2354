// What the push feature keeps in memory: the push HTTP client, the registration prepared at start,
// the session token (never written anywhere), the ids of events shown, the push channel with its
// handler registration, the snooze lock and the flags. Every field has its own guard.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "base/guarded.hpp"
#include "base/http.hpp"
#include "push/push_platform.hpp"
#include "push/service_call.hpp"
#include "shell/app_information.hpp"

namespace qv {

struct PushContext;

inline constexpr std::string_view push_device_id_key = "windows_push_device_id";

struct PendingPushRegistration {
  std::string device_id;  // as stored, or a new lower-case hyphenated UUID
  std::string state;      // 64 lower-case hexadecimal digits
  std::string challenge;  // sha256_base64url of the verifier
  std::string verifier;   // 128 characters; leaves the program only in the push exchange's body
};

struct WindowsPushState {
  // Requested when the program stops: every request of `client` in flight ends at once.
  std::stop_source stop;
  HttpClient client;
  Guarded<std::optional<PendingPushRegistration>> pending_registration;
  Guarded<std::optional<std::string>> session_token;
  Guarded<std::set<std::uint64_t>> seen_event_ids;
  Guarded<std::shared_ptr<PushChannel>> wns_channel;  // null: none
  Guarded<std::optional<std::uint64_t>> wns_receive_registration;
  Guarded<std::monostate> snooze_lock;  // serialises every change of the snoozed events
  std::atomic<bool> activation_running{false};
  std::atomic<bool> session_announced{false};
  std::atomic<bool> channel_setup_running{false};
  std::atomic<bool> realtime_active{false};
  std::atomic<bool> polling_active{false};
};

// Builds the push client; its failure reads "Der HTTP-Client für Windows-Push konnte nicht erstellt
// werden. <client's error>".
std::expected<std::shared_ptr<WindowsPushState>, Error> new_windows_push_state(const PushServiceOptions& options);

// A UUID in one of four forms, hexadecimal digits of either case: 32 digits, 8-4-4-4-12 with
// hyphens, that in braces, or that behind "urn:uuid:".
bool is_uuid_text(std::string_view text);

// Device id (kept from the settings store or made and saved), verifier, challenge and state; stored
// as the pending registration. Its failure stops the start-up.
std::expected<PendingPushRegistration, Error> prepare_push_registration(PushContext& context);

// What the page is told: device id, state, challenge; never the verifier.
PushRegistrationPublic public_push_registration(const PendingPushRegistration& registration);

// A copy of the session token; none without one or when its lock's holder failed.
std::optional<std::string> current_push_session_token(WindowsPushState& state);

}  // namespace qv
