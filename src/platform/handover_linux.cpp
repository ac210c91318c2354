// The later start's message and the queue of requests that wait for the main thread.
#include "platform/single_instance_linux.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace qv::platform::xdg {
namespace {

// The name of the activation token's field in a later start's message.
constexpr std::string_view token_field = "activation-token";

// Appends the four bytes lowest first, whatever the byte order of the machine, so get_u32 can read
// them back. 300 is 0x12c and goes out as 2c 01 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Starts with the highest byte, at index 3, and shifts it up: 2c 01 00 00 gives 0, 0, 1 and then 1
// * 256 + 44 = 300. The caller must have four readable bytes. Without the cast to unsigned char, a
// byte from 0x80 up could be negative and set the upper bits.
std::uint32_t get_u32(const char* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

// The length that encode_handover put in front, without the four prefix bytes themselves. It comes
// back as received, not compared with max_handover_bytes here.
std::uint32_t handover_body_length(const char* prefix) { return get_u32(prefix); }

// The source is left with -1, so its destructor closes nothing and one object owns the connection.
HandoverAnswer::HandoverAnswer(HandoverAnswer&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HandoverAnswer& HandoverAnswer::operator=(HandoverAnswer&& other) noexcept {
  // Assigning to itself must change nothing: without the test the connection would be closed and
  // then kept as a dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Closing without the byte from taken() is how a request that was not accepted ends: the waiting
// start sees the end of the stream instead.
HandoverAnswer::~HandoverAnswer() {
  if (fd_ >= 0) ::close(fd_);
}

// The connection does not block, and the start has sent all and waits: the one byte always fits.
void HandoverAnswer::taken() {
  // A second call, or one on a moved-from answer, finds -1 and does nothing. The flags keep a
  // start that has already gone from raising SIGPIPE here and keep the send from blocking.
  if (fd_ < 0) return;
  (void)::send(fd_, "\x01", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(std::exchange(fd_, -1));
}

// The cost of a request against max_waiting_handover_bytes. The size of each string object counts
// too, so many empty arguments still add up. offer adds this sum and take computes it again to
// subtract it, so both must see the same contents.
std::size_t handover_bytes(const Handover& handover) {
  std::size_t bytes = sizeof(Handover) + handover.working_folder.size() + handover.activation_token.size();
  for (const auto& argument : handover.arguments) bytes += sizeof(std::string) + argument.size();
  return bytes;
}

// A refused request and its connection are dropped after the lock, with the parameters.
HandoverQueue::Offered HandoverQueue::offer(Handover handover, HandoverAnswer answer) {
  std::lock_guard held(mutex_);
  // Merged requests add no entry to waiting_ but still hold a connection, so connections have a
  // limit of their own.
  if (answers_ >= max_waiting_answers) return Offered::refused;
  // Equal arguments and an equal folder make the same request; the token is left out of the
  // comparison. A repeated start then joins the waiting entry and the main thread handles it once,
  // answering all its connections.
  const auto same = std::ranges::find_if(waiting_, [&](const Request& request) {
    return request.handover.arguments == handover.arguments &&
           request.handover.working_folder == handover.working_folder;
  });
  if (same != waiting_.end()) {
    // The newest start's token is the one the desktop still honours.
    if (!handover.activation_token.empty()) {
      // Keeps bytes_ equal to the sum of handover_bytes over the queue, which take relies on. An
      // empty new token leaves the old one in place.
      bytes_ -= same->handover.activation_token.size();
      bytes_ += handover.activation_token.size();
      std::swap(same->handover.activation_token, handover.activation_token);
    }
    same->answers.push_back(std::move(answer));
  } else {
    const std::size_t bytes = handover_bytes(handover);
    // Both limits are tested before anything is moved or counted, so a refusal leaves the queue as
    // it was.
    if (waiting_.size() >= max_waiting_handovers || bytes_ + bytes > max_waiting_handover_bytes) {
      return Offered::refused;
    }
    bytes_ += bytes;
    Request request{std::move(handover), {}};
    request.answers.push_back(std::move(answer));
    waiting_.push_back(std::move(request));
  }
  ++answers_;
  // queued_first is given once until take empties the queue or refuse_all clears it. The offers in
  // between get queued, since a taker is already due for them.
  if (taking_) return Offered::queued;
  taking_ = true;
  return Offered::queued_first;
}

// Takes up to `most` requests, oldest first. While requests remain, taking_ stays set and `more`
// tells the caller to come back: no later offer will report queued_first for them.
HandoverQueue::Batch HandoverQueue::take(std::size_t most) {
  Batch batch;
  std::lock_guard held(mutex_);
  while (batch.requests.size() < most && !waiting_.empty()) {
    // Sizes and counts are read before the move, which may leave the strings and the answers
    // empty.
    bytes_ -= handover_bytes(waiting_.front().handover);
    answers_ -= waiting_.front().answers.size();
    batch.requests.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
  }
  batch.more = !waiting_.empty();
  taking_ = batch.more;
  return batch;
}

void HandoverQueue::refuse_all() {
  // Declared before the lock and so destroyed after it: the connections close, without an answer
  // byte, once the mutex is free.
  std::deque<Request> refused;
  std::lock_guard held(mutex_);
  refused.swap(waiting_);
  bytes_ = 0;
  answers_ = 0;
  taking_ = false;
}

// Accepts printable ASCII without the space, 0x21 to 0x7e. Bytes from 0x80 up fail either way: as
// signed char they are negative and fail the first test, as unsigned char the second.
bool usable_activation_token(std::string_view token) {
  if (token.empty() || token.size() > max_activation_token_bytes) return false;
  return std::ranges::all_of(token, [](char c) { return c > ' ' && c < 0x7f; });
}

std::string activation_token_from_environment() {
  // The first usable value wins. A variable that is set but unusable does not end the search, and
  // an empty result means that neither gave a token.
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value && usable_activation_token(value)) return value;
  }
  return {};
}

std::expected<std::string, std::string> encode_handover(const Handover& handover) {
  // The size is summed first and must match what is written below. With folder "/a", the one
  // argument "x" and no token it is 12 + 2 + 4 + 1 = 19, so the prefix says 15 and the count says
  // 2.
  std::size_t size = 12 + handover.working_folder.size();  // prefix, count, folder length
  for (const auto& argument : handover.arguments) size += 4 + argument.size();
  // An unusable token is left out and the arguments still go, since the receiver refuses a whole
  // message over a bad token.
  const bool token = usable_activation_token(handover.activation_token);
  if (token) size += 12 + token_field.size() + handover.activation_token.size();  // count, two lengths
  if (size > max_handover_bytes) {
    return std::unexpected("Die Startargumente sind zu lang für die Übergabe an die laufende Instanz (" +
                           std::to_string(size) + " Bytes, höchstens " + std::to_string(max_handover_bytes) + ").");
  }
  std::string message;
  message.reserve(size);
  put_u32(message, static_cast<std::uint32_t>(size - 4));
  // The folder travels as the first text, so the count is one more than the arguments.
  put_u32(message, static_cast<std::uint32_t>(1 + handover.arguments.size()));
  put_u32(message, static_cast<std::uint32_t>(handover.working_folder.size()));
  message += handover.working_folder;
  for (const auto& argument : handover.arguments) {
    put_u32(message, static_cast<std::uint32_t>(argument.size()));
    message += argument;
  }
  if (token) {
    put_u32(message, 1);
    for (const std::string_view text : {token_field, std::string_view(handover.activation_token)}) {
      put_u32(message, static_cast<std::uint32_t>(text.size()));
      message += text;
    }
  }
  return message;
}

// Reads what encode_handover wrote after the prefix. A count, length or field that does not fit
// the body exactly gives nullopt, never a partly filled handover.
std::optional<Handover> decode_handover_body(std::string_view body) {
  std::size_t at = 0;
  const auto take_u32 = [&](std::uint32_t& value) {
    // `at` never passes the end, so the subtraction cannot wrap. The tests below compare with what
    // is left for the same reason, instead of adding a received length to `at`.
    if (body.size() - at < 4) return false;
    value = get_u32(body.data() + at);
    at += 4;
    return true;
  };
  std::uint32_t count = 0;
  // Each text needs at least its four length bytes, which bounds the count before the loop. In a
  // body of 15 bytes, 11 follow the count and 11 / 4 = 2 texts can fit; a count of 3 is refused.
  if (!take_u32(count) || count == 0 || count > (body.size() - at) / 4) return std::nullopt;
  const auto take_text = [&](std::string& text) {
    std::uint32_t length = 0;
    if (!take_u32(length) || length > body.size() - at) return false;
    text = body.substr(at, length);
    at += length;
    return true;
  };
  Handover handover;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string text;
    if (!take_text(text)) return std::nullopt;
    if (i == 0) {
      handover.working_folder = std::move(text);
    } else {
      handover.arguments.push_back(std::move(text));
    }
  }
  if (at == body.size()) return handover;  // an older start sends no fields
  std::uint32_t fields = 0;
  std::string name;
  // The tests also do the reading, so their order is the order in the message: field count, name,
  // value, and then nothing left over.
  if (!take_u32(fields) || fields != 1 || !take_text(name) || name != token_field ||
      !take_text(handover.activation_token) || !usable_activation_token(handover.activation_token) ||
      at != body.size()) {
    return std::nullopt;
  }
  return handover;
}

}  // namespace qv::platform::xdg
