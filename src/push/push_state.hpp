// The push state (its record, WindowsPushState, is in states.hpp): made with its client, the
// registration prepared at start, and the session token read.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "push/states.hpp"
#include "shell/app_information.hpp"

namespace qv {

inline constexpr std::string_view push_device_id_key = "windows_push_device_id";

// Builds the push client; its failure reads "Der HTTP-Client für Windows-Push konnte nicht erstellt
// werden. <client's error>".
[[nodiscard]] std::expected<std::shared_ptr<WindowsPushState>, Error> new_windows_push_state(const PushServiceOptions& options);

// A UUID in one of four forms, hexadecimal digits of either case: 32 digits, 8-4-4-4-12 with
// hyphens, that in braces, or that behind "urn:uuid:".
bool is_uuid_text(std::string_view text);

// Device id (kept from the settings store or made and saved), verifier, challenge and state; stored
// as the pending registration. Its failure stops the start-up.
[[nodiscard]] std::expected<PendingPushRegistration, Error> prepare_push_registration(PushContext& context);

// What the page is told: device id, state, challenge; never the verifier.
PushRegistrationPublic public_push_registration(const PendingPushRegistration& registration);

// A copy of the session token; none without one or when its lock's holder failed.
std::optional<std::string> current_push_session_token(WindowsPushState& state);

}  // namespace qv
