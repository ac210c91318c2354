// The opener's argument vector with a real child, and the single-instance handover message.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "headless_fixture.hpp"
#include "platform/desktop_linux.hpp"
#include "platform/opener.hpp"
#include "platform/single_instance_linux.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
namespace platform = qv::platform;
namespace headless = qv::platform::headless;
namespace xdg = qv::platform::xdg;

namespace {

using Opener = qv::test::HeadlessDesktop;

// An address whose serialisation keeps what a shell would act on.
constexpr std::string_view hostile = "mailto:a b;$(touch /tmp/qv-opened)`id`@example.org";

// Joins the children lists of the threads in this process, because Linux lists a child under the
// thread that created it. An empty result means that no child is left, running or zombie.
std::string children_of_this_process() {
  std::string all;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    // A list that cannot be read, such as that of a thread which ended meanwhile, counts as empty.
    all += qv::test::read_file(task.path() / "children").value_or("");
  }
  return all;
}

TEST_F(Opener, TheRealOpenerGetsOurSerialisedAddressAsOneArgument) {
  const auto url = qv::parse_url(hostile);
  ASSERT_TRUE(url.has_value());
  const std::string href = url->href();
  // These two checks secure the premise: had the serialiser escaped the space or the command
  // substitution, the comparison below would say nothing about how such characters are passed on.
  ASSERT_NE(href.find(' '), std::string::npos) << href;
  ASSERT_NE(href.find(";$(touch"), std::string::npos) << href;
  EXPECT_EQ(xdg::opener_arguments(*url), (std::vector<std::string>{"xdg-open", href}));
}

// The first half relies on the default, where the call is recorded and no opener is set. The
// second names a program, which makes open_url start a real child.
TEST_F(Opener, OpenUrlIsOnlyRecordedUnlessATestAsksForTheRealChild) {
  qv::test::TempDir dir;
  ASSERT_TRUE(platform::open_url(*qv::parse_url("HTTPS://Example.org/a b")).has_value());
  // The record holds the serialised form: scheme and host in lower case, the space as %20.
  EXPECT_EQ(headless::opened_urls(), (std::vector<std::string>{"https://example.org/a%20b"}));

  const fs::path program = dir.path / "opener";
  // The recorder is copied into the test's own folder because its record is looked for beside the
  // program.
  fs::copy_file(QV_RECORDER_PATH, program);
  headless::set_opener_program(program);
  const auto url = *qv::parse_url(hostile);
  ASSERT_TRUE(platform::open_url(url).has_value());

  const fs::path record = dir.path / "record.txt";
  qv::test::eventually("the opener's record", [&] { return fs::exists(record); });
  const auto lines = qv::test::read_file(record);
  ASSERT_TRUE(lines.has_value()) << "the opener did not start";
  // The working folder comes first, then one line per argument. The whole address on a single line
  // shows that its space did not split it.
  EXPECT_EQ(*lines, fs::current_path().string() + "\n" + url.href() + "\n");
  // This file would exist had a shell run the substitution inside the address.
  EXPECT_FALSE(fs::exists("/tmp/qv-opened"));

  // The child is reaped, not left as a zombie.
  if (fs::exists("/proc/self/task/" + std::to_string(::gettid()) + "/children")) {
    // Reaping happens some time after the child has written its record, so the list is polled. A
    // zombie stays in it until its parent has waited for it.
    EXPECT_TRUE(qv::test::eventually("the opener to be reaped", [] { return children_of_this_process().empty(); }))
        << children_of_this_process();
  }
}

// The failed start comes back to the caller as an error naming the program, although the child is
// meant to run detached.
TEST(Spawn, AProgramThatIsNotThereIsAnError) {
  const auto started = xdg::spawn_detached({"qv-no-such-program-here", "x"});
  ASSERT_FALSE(started.has_value());
  EXPECT_NE(started.error().find("qv-no-such-program-here"), std::string::npos);
}

TEST(Handover, TextsSurviveTheRoundTripExactly) {
  // The arguments cover an empty text, a line break and an embedded NUL. The explicit length 3 is
  // needed, since a plain literal would end at the NUL.
  const xdg::Handover handover{"/home/nutzer/Ordner mit ü",
                               {"/usr/bin/quentoriva-windows", "", "zwei\nZeilen", std::string("a\0b", 3), "ä ö"}, ""};
  const auto message = xdg::encode_handover(handover);
  ASSERT_TRUE(message.has_value());
  // The step through unsigned char prevents sign extension: where char is signed, a byte 0x80
  // would otherwise widen to 0xffffff80 and spoil the sum.
  const auto byte = [&](int i) { return std::uint32_t{static_cast<unsigned char>((*message)[i])}; };
  // The prefix is little-endian and counts the bytes after itself, hence the size less 4.
  const std::uint32_t length = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  ASSERT_EQ(length, message->size() - 4);
  // The decoder takes the body alone, so the four prefix bytes are cut off first.
  const auto back = xdg::decode_handover_body(std::string_view(*message).substr(4));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->working_folder, handover.working_folder);
  EXPECT_EQ(back->arguments, handover.arguments);
}

TEST(Handover, AMessageIsAtMost64KiBWithItsPrefix) {
  // prefix 4, count 4, folder 4 + 1, argument 4 + n
  const std::size_t fits = xdg::max_handover_bytes - 17;
  // The size meets the limit exactly, which also shows that an empty token adds no bytes. One more
  // letter in the argument is refused below.
  const auto largest = xdg::encode_handover({"/", {std::string(fits, 'a')}, ""});
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->size(), xdg::max_handover_bytes);
  const auto too_long = xdg::encode_handover({"/", {std::string(fits + 1, 'a')}, ""});
  ASSERT_FALSE(too_long.has_value());
  EXPECT_NE(too_long.error().find("zu lang"), std::string::npos);
}

// Writes the lowest byte first, as the message format does: 258 becomes 02 01 00 00.
std::string u32(std::uint32_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
  return out;
}

// A body is a count followed by that many texts, each with its length in front. The working folder
// is the first text and is included in the count, so 0 is refused and 1 means a folder without
// arguments.
TEST(Handover, MalformedBodiesAreRefused) {
  const std::vector<std::string> bodies = {
      "",
      u32(0),                                         // no working folder
      u32(1),                                         // count without texts
      u32(2) + u32(0),                                // fewer texts than counted
      u32(0x40000000) + u32(0),                       // absurd count
      u32(1) + u32(5) + "abc",                        // text beyond the end
      u32(1) + u32(0xffffffffu),                      // length beyond everything
      u32(1) + u32(1) + "ab",                         // trailing byte
      u32(1) + std::string("\x01\x00\x00", 3),        // cut length
  };
  for (const auto& body : bodies) EXPECT_FALSE(xdg::decode_handover_body(body).has_value()) << body.size();
  EXPECT_TRUE(xdg::decode_handover_body(u32(1) + u32(0)).has_value());  // an empty working folder is fine
}

// The activation token travels behind the texts; a body without it is an older start's.
TEST(Handover, TheActivationTokenSurvivesTheRoundTripAndABodyWithoutItIsStillRead) {
  const xdg::Handover handover{"/home/nutzer", {"/usr/bin/quentoriva-windows", "--jump=mailbox"}, "wl:Token_1-x"};
  const auto message = xdg::encode_handover(handover);
  ASSERT_TRUE(message.has_value());
  const auto back = xdg::decode_handover_body(std::string_view(*message).substr(4));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->arguments, handover.arguments);
  EXPECT_EQ(back->activation_token, "wl:Token_1-x");

  // Built by hand because the encoder is not what is tested here: two texts, the folder / and the
  // argument prog, and nothing after them.
  const std::string older = u32(2) + u32(1) + "/" + u32(4) + "prog";
  const auto old = xdg::decode_handover_body(older);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->arguments, std::vector<std::string>{"prog"});
  EXPECT_EQ(old->activation_token, "");

  // A token the reader would refuse is left out by the writer.
  for (const std::string& unusable : {std::string("mit Leerzeichen"), std::string("zeile\n"), std::string("ä"),
                                      std::string(xdg::max_activation_token_bytes + 1, 'a')}) {
    // An unusable token does not make the encoding fail; the handover is still written, and the
    // reader sees an empty token.
    const auto written = xdg::encode_handover({"/", {"prog"}, unusable});
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(xdg::decode_handover_body(std::string_view(*written).substr(4))->activation_token, "");
  }
  // The longest permitted token passes, while the one a byte longer in the loop above was dropped.
  const std::string longest(xdg::max_activation_token_bytes, 'a');
  const auto written = xdg::encode_handover({"/", {"prog"}, longest});
  EXPECT_EQ(xdg::decode_handover_body(std::string_view(*written).substr(4))->activation_token, longest);
}

// Behind the texts comes a count of fields, then a name and a value for each. What the reader
// accepts there is exactly one activation-token with a usable value, so two tokens are refused
// even though each would do alone.
TEST(Handover, AFieldOtherThanOneUsableTokenIsRefused) {
  // The texts are valid by themselves, as the test before this one shows, so a refusal comes from
  // what is appended.
  const std::string texts = u32(2) + u32(1) + "/" + u32(4) + "prog";
  // Puts the byte length in front of the value, the same form the working folder and the arguments
  // have.
  const auto text = [](const std::string& value) { return u32(static_cast<std::uint32_t>(value.size())) + value; };
  const std::vector<std::string> bodies = {
      texts + u32(0),                                                             // no field counted
      texts + u32(1),                                                             // count without a field
      texts + u32(2) + text("activation-token") + text("a") + text("activation-token") + text("b"),
      texts + u32(1) + text("startup-id") + text("a"),                            // unknown field
      texts + u32(1) + text("activation-token") + text(""),                       // empty token
      texts + u32(1) + text("activation-token") + text("mit Leerzeichen"),        // unusable token
      texts + u32(1) + text("activation-token") + text("a") + "x",                // trailing byte
      texts + u32(1) + text("activation-token") + u32(0xffffffffu),               // token beyond the end
      texts + u32(1) + text("activation-token") + text(std::string(xdg::max_activation_token_bytes + 1, 'a')),
  };
  for (const auto& body : bodies) EXPECT_FALSE(xdg::decode_handover_body(body).has_value()) << body.size();
}

}  // namespace
