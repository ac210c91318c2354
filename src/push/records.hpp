// The records the service answers with, read strictly: one JSON value and nothing after it but
// white space, no key a record reads twice, every named field of the right type. Keys a record
// does not name are skipped with their values, whatever those hold. A record may also come as an
// array of its values in field order.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "push/push_event.hpp"

namespace qv {

// `tray` of the push answers. Every key may be missing (counts 0, texts empty).
struct WindowsTrayStatus {
  std::uint32_t mailbox_unread = 0;
  std::uint32_t arena_invitations = 0;
  std::uint32_t assignments_open = 0;
  std::string daily_state{};
  std::string daily_target_path{};
  bool operator==(const WindowsTrayStatus&) const = default;
};

// An object with the keys above (null or a wrong type is an error), or an array of up to five
// values in that order.
[[nodiscard]] std::expected<WindowsTrayStatus, std::string> read_tray_status(const Json& value);

// The answer of a push service call: `success` is required; `token`, `message` and `tray` may be
// missing or null. Which of them a call reads, and their order in the array form, is its shape.
struct ServiceAnswer {
  bool success = false;
  std::optional<std::string> token;
  std::optional<std::string> message;
  std::optional<WindowsTrayStatus> tray;
  std::optional<std::vector<WindowsPushEvent>> events;  // one invalid event spoils the answer
};

enum class AnswerField { success, token, message, tray, events };

// `push/exchange`: success, token, message.
inline constexpr std::array<AnswerField, 3> exchange_answer_shape{AnswerField::success, AnswerField::token,
                                                                  AnswerField::message};
// `push/channel` and `push/state`: success, message, tray.
inline constexpr std::array<AnswerField, 3> status_answer_shape{AnswerField::success, AnswerField::message,
                                                                AnswerField::tray};

// `push/poll`: success, events, tray, message.
inline constexpr std::array<AnswerField, 4> poll_answer_shape{AnswerField::success, AnswerField::events,
                                                              AnswerField::tray, AnswerField::message};

// Reads a whole answer body; the array form holds exactly the shape's values.
[[nodiscard]] std::expected<ServiceAnswer, std::string> read_service_answer(std::string_view body,
                                                              std::span<const AnswerField> shape);

}  // namespace qv
