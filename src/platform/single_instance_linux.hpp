// The per-user single-instance guard on Linux, shared by every backend: a lock file decides which
// start is the primary, a Unix stream socket beside it carries each later start's working folder
// and arguments to the primary.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/single_instance.hpp"

namespace qv::platform::xdg {

// Largest handover message, length prefix included.
inline constexpr std::size_t max_handover_bytes = 64 * 1024;
// How long the primary waits for one start's whole message, counted from accepting it.
inline constexpr std::chrono::milliseconds handover_message_timeout{2000};
// Connections the primary holds at once while their messages arrive; a newer one pushes out the oldest.
inline constexpr std::size_t max_waiting_starts = 64;

// Largest activation token a start hands over.
inline constexpr std::size_t max_activation_token_bytes = 4096;

struct Handover {
  std::string working_folder;
  std::vector<std::string> arguments;
  std::string activation_token;  // "": none
};

// A token the desktop could have made: 1 to max_activation_token_bytes printable ASCII bytes
// without blanks.
bool usable_activation_token(std::string_view token);
// This start's activation token: XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID, when usable; else "".
std::string activation_token_from_environment();

// The message for `handover`: a 4-byte little-endian body length, then the body: the number of
// texts, then each text as its length and its bytes (working folder first); with a usable activation
// token (an unusable one is left out) then a field count of 1 and the texts "activation-token" and
// the token. Too long: an error. Every number is 4 bytes little-endian.
[[nodiscard]] std::expected<std::string, std::string> encode_handover(const Handover& handover);
// The body length that a message's 4-byte prefix gives.
std::uint32_t handover_body_length(const char* prefix);
// Reads a body (without the length prefix), with or without the token; none when it is malformed
// (also a field other than one usable token).
std::optional<Handover> decode_handover_body(std::string_view body);

// The answer a later start waits for; it owns the start's connection. `taken` tells the start that
// its arguments were acted on; dropped unanswered, the connection closes and the start tries again
// (and becomes the primary once this one has ended). From any thread; it never waits.
class HandoverAnswer {
 public:
  HandoverAnswer() = default;
  explicit HandoverAnswer(int connection) : fd_(connection) {}
  HandoverAnswer(HandoverAnswer&& other) noexcept;
  HandoverAnswer& operator=(HandoverAnswer&& other) noexcept;
  HandoverAnswer(const HandoverAnswer&) = delete;
  HandoverAnswer& operator=(const HandoverAnswer&) = delete;
  ~HandoverAnswer();
  void taken();

 private:
  int fd_ = -1;
};

// Takes one later start on the primary's receiving thread, with the answer its start waits for.
using HandoverReceiver = std::function<void(Handover handover, HandoverAnswer answer)>;

// What waits for the main thread: whole requests, each with the answers of the starts that asked for
// it. A repeat of a waiting request (same folder and arguments) joins it; beyond the limits below a
// start is refused. The main thread takes a bounded batch per turn.
inline constexpr std::size_t max_waiting_handovers = 32;
inline constexpr std::size_t max_waiting_handover_bytes = 1024 * 1024;
inline constexpr std::size_t max_waiting_answers = 64;
inline constexpr std::size_t handover_batch = 8;

// Bytes a request keeps while it waits: its texts and their records.
std::size_t handover_bytes(const Handover& handover);

class HandoverQueue {
 public:
  struct Request {
    Handover handover;
    std::vector<HandoverAnswer> answers;
  };
  // queued_first: nothing is being taken yet; the caller schedules a take.
  enum class Offered { refused, queued, queued_first };
  Offered offer(Handover handover, HandoverAnswer answer);

  struct Batch {
    std::vector<Request> requests;  // oldest first
    bool more = false;              // some are left: the taker schedules itself again
  };
  // Up to `most` requests; once none is left, the next offer is queued_first.
  Batch take(std::size_t most);
  // Drops every waiting request unanswered; the next offer is queued_first.
  void refuse_all();

 private:
  std::mutex mutex_;
  std::deque<Request> waiting_;
  std::size_t bytes_ = 0, answers_ = 0;
  bool taking_ = false;
};

struct SingleInstanceOptions {
  // How long a later start keeps trying to reach the primary (it may still be starting).
  std::chrono::milliseconds reach_timeout{5000};
};

// Becomes the primary (lock held and socket listening until the process ends; `receiver` gets every
// later start's whole message and answers it, or not) or hands `arguments` and the current working
// folder to the primary. An identifier that is no file name and a socket path too long are
// invalid_argument, arguments too long for the handover too_large, a primary not reached in time
// timeout, the runtime folder, lock and socket io.
[[nodiscard]] std::expected<InstanceRole, Error> claim_user_single_instance(std::string_view app_identifier,
                                                              const std::vector<std::string>& arguments,
                                                              HandoverReceiver receiver,
                                                              const SingleInstanceOptions& options = {});

// At the end of an orderly exit, on the thread that claimed: removes the socket and the lock file this
// process made as the primary, each only while its name still holds that very file (never another
// instance's). The lock stays held until the process ends; a start that locked the removed file
// opens the name again. Nothing when this process is no primary.
void release_user_single_instance();

}  // namespace qv::platform::xdg
