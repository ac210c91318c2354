// What of the later starts waits for the main thread: repeats joined, limits in count, bytes and
// answers, bounded batches; each start's answer seen from its own end of a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/single_instance_linux.hpp"

namespace xdg = qv::platform::xdg;
using Offered = xdg::HandoverQueue::Offered;

namespace {

enum class Seen { taken, refused, nothing_yet };

// The start's end of a connection whose other end the queue holds as the answer.
struct Start {
  int fd = -1;
  xdg::HandoverAnswer answer;

  Start() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    fd = ends[0];
    answer = xdg::HandoverAnswer(ends[1]);
  }
  Start(const Start&) = delete;
  Start& operator=(const Start&) = delete;
  ~Start() { ::close(fd); }

  Seen seen() const {
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    if (n == 1 && byte == 1) return Seen::taken;
    if (n == 0) return Seen::refused;
    return Seen::nothing_yet;
  }
};

xdg::Handover request(std::string last, std::string token = "", std::size_t payload = 0) {
  return {"/home/nutzer", {"/usr/bin/prog", std::string(payload, 'p'), std::move(last)}, std::move(token)};
}

TEST(HandoverQueue, RepeatsJoinTheWaitingRequestWithTheNewestTokenAndAreAnsweredTogether) {
  xdg::HandoverQueue queue;
  Start a1, b, a2, a3;
  EXPECT_EQ(queue.offer(request("--jump=mailbox", "token-1"), std::move(a1.answer)), Offered::queued_first);
  EXPECT_EQ(queue.offer(request("anders"), std::move(b.answer)), Offered::queued);
  EXPECT_EQ(queue.offer(request("--jump=mailbox", "token-2"), std::move(a2.answer)), Offered::queued);
  EXPECT_EQ(queue.offer(request("--jump=mailbox"), std::move(a3.answer)), Offered::queued);

  auto batch = queue.take(xdg::handover_batch);
  EXPECT_FALSE(batch.more);
  ASSERT_EQ(batch.requests.size(), 2u);
  EXPECT_EQ(batch.requests[0].handover.arguments.back(), "--jump=mailbox");
  EXPECT_EQ(batch.requests[0].handover.activation_token, "token-2");
  EXPECT_EQ(batch.requests[0].answers.size(), 3u);
  EXPECT_EQ(batch.requests[1].answers.size(), 1u);
  for (auto& answer : batch.requests[0].answers) answer.taken();
  batch.requests[1].answers.clear();
  for (const Start* start : {&a1, &a2, &a3}) EXPECT_EQ(start->seen(), Seen::taken);
  EXPECT_EQ(b.seen(), Seen::refused);
}

// Past each limit a new request is refused (its start sees the connection close), while a repeat of a
// waiting request still joins it until the answers run out.
TEST(HandoverQueue, BeyondItsLimitsAStartIsRefused) {
  struct Case {
    const char* name;
    std::size_t fitting;  // distinct requests that fit
    std::size_t payload;
    bool repeats;         // every offer the same request
  };
  const std::size_t big = 59 * 1024;
  const Case cases[] = {
      {"count", xdg::max_waiting_handovers, 0, false},
      {"bytes", xdg::max_waiting_handover_bytes / xdg::handover_bytes(request("0", "", big)), big, false},
      {"answers of one repeated request", xdg::max_waiting_answers, big, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xdg::HandoverQueue queue;
    std::vector<std::unique_ptr<Start>> starts;
    for (std::size_t i = 0; i <= c.fitting; ++i) {
      starts.push_back(std::make_unique<Start>());
      const auto offered =
          queue.offer(request(c.repeats ? "gleich" : std::to_string(i), "", c.payload), std::move(starts.back()->answer));
      EXPECT_EQ(offered == Offered::refused, i == c.fitting) << i;
    }
    EXPECT_EQ(starts.back()->seen(), Seen::refused);
    EXPECT_EQ(starts.front()->seen(), Seen::nothing_yet);
    if (!c.repeats) {
      Start repeat;
      EXPECT_EQ(queue.offer(request("0", "", c.payload), std::move(repeat.answer)), Offered::queued);
    }
  }
}

TEST(HandoverQueue, TheMainThreadTakesBoundedBatchesAndARefusalEmptiesTheQueue) {
  xdg::HandoverQueue queue;
  std::vector<std::unique_ptr<Start>> starts;
  for (int i = 0; i < 20; ++i) {
    starts.push_back(std::make_unique<Start>());
    EXPECT_EQ(queue.offer(request(std::to_string(i)), std::move(starts.back()->answer)),
              i == 0 ? Offered::queued_first : Offered::queued);
  }
  std::vector<std::size_t> sizes;
  for (;;) {
    const auto batch = queue.take(xdg::handover_batch);
    sizes.push_back(batch.requests.size());
    if (!batch.more) break;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 8, 4}));

  Start next, later;
  EXPECT_EQ(queue.offer(request("neu"), std::move(next.answer)), Offered::queued_first);
  queue.refuse_all();
  EXPECT_EQ(next.seen(), Seen::refused);
  EXPECT_EQ(queue.offer(request("danach"), std::move(later.answer)), Offered::queued_first);
}

}  // namespace
