/*
 * Checks the text forms that the login and push code makes or accepts: random tokens and states,
 * codes, UUIDs, channel addresses, request fields and form encoding. Two parameterised suites run
 * a table in which each row holds an input and the answer expected for it; the other tests call
 * the functions directly. Helpers at the top take a generated token apart again, so that its inner
 * structure can be checked as well as its length. Requests are built and inspected here, not sent.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <ostream>

#include "base/url.hpp"
#include "build_settings.hpp"
#include "push/activation.hpp"
#include "push/login.hpp"
#include "push/push_state.hpp"
#include "push/service_call.hpp"

namespace qv {
namespace {

// An empty text passes, because it has no character outside the alphabet; callers check the length
// separately.
bool only(std::string_view text, std::string_view alphabet) {
  return text.find_first_not_of(alphabet) == std::string_view::npos;
}

constexpr std::string_view base64url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view lower_hex = "0123456789abcdef";

// The 128 characters decode to three version-4 UUIDs written as 32 lower-case digits each.
std::string decode_base64url(std::string_view text) {
  // Each character adds 6 bits and a byte leaves as soon as 8 are held: after four characters the
  // count has gone 6, 12 to 4, 10 to 2, 8 to 0, which gives three bytes. 128 characters therefore
  // give 96.
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    // Bits already written out stay in the buffer and are shifted off its top, which is well
    // defined for unsigned; the mask below hides them. A character outside the alphabet would make
    // find return npos and set wrong bits.
    buffer = (buffer << 6) | static_cast<unsigned>(base64url.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

bool is_v4_digits(std::string_view digits) {
  // The size test comes first so that the two index reads stay in range. Digit 12 is the UUID
  // version, and digit 16 starts with the variant bits 10, which leaves 8, 9, a or b.
  return digits.size() == 32 && only(digits, lower_hex) && digits[12] == '4' &&
         std::string_view("89ab").find(digits[16]) != std::string_view::npos;
}

TEST(RandomTokens, VerifierChallengeAndStateHaveTheirForms) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto token = generate_random_token();
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(token->size(), 128u);
    EXPECT_TRUE(only(*token, base64url)) << *token;
    const std::string digits = decode_base64url(*token);
    // Fatal on purpose: the loop below cuts at 0, 32 and 64, and substr throws when its start lies
    // beyond the end.
    ASSERT_EQ(digits.size(), 96u);
    for (int part = 0; part < 3; ++part) EXPECT_TRUE(is_v4_digits(digits.substr(part * 32, 32))) << digits;

    const std::string challenge = sha256_base64url(*token);
    // A SHA-256 digest has 256 bits; at 6 bits a character that takes 43 characters once the
    // padding is left off.
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_TRUE(only(challenge, base64url));

    auto state = generate_random_state();
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ(state->size(), 64u);
    EXPECT_TRUE(is_v4_digits(state->substr(0, 32)) && is_v4_digits(state->substr(32)));
    // Tokens and states go into one set, so a value repeated in any of the 20 rounds makes insert
    // report false.
    EXPECT_TRUE(seen.insert(*token).second);
    EXPECT_TRUE(seen.insert(*state).second);
  }
  // RFC 4634's test vector, base64url without padding.
  EXPECT_EQ(sha256_base64url("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}

// One row is put to three predicates. The name becomes part of the test's name, so it must be
// unique and consist of letters and digits; PrintTo keeps failure output to that name.
struct FormatCase {
  std::string name;
  std::string text;
  bool code;   // is_one_time_code (login code, push code, push token)
  bool state;  // is_hex_state
  friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};

class Formats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Formats, CodeAndStateTests) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(is_one_time_code(c.text), c.code);
  EXPECT_EQ(is_valid_push_token(c.text), c.code);
  EXPECT_EQ(is_hex_state(c.text), c.state);
}

// Codes may have 24 to 512 characters from the base64url alphabet: 12 + 4 + 8 = 24 passes, 23 and
// 513 fail. A state needs exactly 64 hex digits of either case, so 63 or 65 of them still make a
// code but no state.
INSTANTIATE_TEST_SUITE_P(
    Cases, Formats,
    ::testing::Values(FormatCase{"Code23", std::string(23, 'a'), false, false},
                      FormatCase{"Code24", std::string(12, 'A') + "z9-_" + std::string(8, '0'), true, false},
                      FormatCase{"Code512", std::string(512, 'Z'), true, false},
                      FormatCase{"Code513", std::string(513, 'Z'), false, false},
                      FormatCase{"CodeWithDot", std::string(30, 'a') + ".", false, false},
                      FormatCase{"CodeWithPadding", std::string(30, 'a') + "=", false, false},
                      FormatCase{"CodeWithSpace", std::string(15, 'a') + " " + std::string(15, 'a'), false, false},
                      FormatCase{"CodeWithUmlaut", std::string(30, 'a') + "\xc3\xa4", false, false},
                      FormatCase{"State64Lower", std::string(64, 'f'), true, true},
                      FormatCase{"State64Upper", std::string(32, 'A') + std::string(32, '0'), true, true},
                      FormatCase{"State63", std::string(63, 'a'), true, false},
                      FormatCase{"State65", std::string(65, 'a'), true, false},
                      FormatCase{"StateNotHex", std::string(63, 'a') + "g", true, false}),
    [](const auto& info) { return info.param.name; });

TEST(DeviceIds, FourUuidFormsEitherCase) {
  for (const char* text : {"0f8b6c526f8e4d0f9a392b3c4d5e6f70", "0F8B6C52-6F8E-4D0F-9A39-2B3C4D5E6F70",
                           "{0F8B6C52-6F8E-4D0F-9A39-2B3C4D5E6F70}", "urn:uuid:0f8b6c52-6f8e-4d0f-9a39-2b3c4d5e6f70"}) {
    EXPECT_TRUE(is_uuid_text(text)) << text;
  }
  // Near misses of the accepted forms: a digit too few, a hyphen one place late, a brace left
  // open, round brackets, a urn without hyphens, a non-hex letter and a leading blank.
  for (const char* text : {"", "0f8b6c52", "0f8b6c52-6f8e-4d0f-9a39-2b3c4d5e6f7", "0f8b6c526-f8e-4d0f-9a39-2b3c4d5e6f70",
                           "{0f8b6c52-6f8e-4d0f-9a39-2b3c4d5e6f70", "(0f8b6c52-6f8e-4d0f-9a39-2b3c4d5e6f70)",
                           "urn:uuid:0f8b6c526f8e4d0f9a392b3c4d5e6f70", "0g8b6c52-6f8e-4d0f-9a39-2b3c4d5e6f70",
                           " 0f8b6c52-6f8e-4d0f-9a39-2b3c4d5e6f70"}) {
    EXPECT_FALSE(is_uuid_text(text)) << text;
  }
}

struct ChannelCase {
  std::string address;
  bool accepted;
};

class ChannelAddresses : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelAddresses, HostMustBeThePushServiceOrBelowIt) {
  EXPECT_EQ(is_push_channel_address(GetParam().address, "notify.windows.com"), GetParam().accepted)
      << GetParam().address;
}

// The host must equal the service name or end in it after a dot, so "evilnotify" fails. A "?" or
// "#" ends the host, which makes "evil.test?.notify.windows.com" a foreign one. Upper case, a
// port, user information, empty labels and a trailing dot are refused too, even where a browser
// would reach the same host.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelAddresses,
    ::testing::Values(ChannelCase{"https://notify.windows.com", true},
                      ChannelCase{"https://notify.windows.com/", true},
                      ChannelCase{"https://db5p.notify.windows.com/?token=AwYAAAD%2bX", true},
                      ChannelCase{"https://a.b-c.notify.windows.com/x", true},
                      ChannelCase{"https://db5p.notify.windows.com?token=x", true},
                      ChannelCase{"https://db5p.notify.windows.com#f", true},
                      ChannelCase{"http://db5p.notify.windows.com/", false},
                      ChannelCase{"HTTPS://db5p.notify.windows.com/", false},
                      ChannelCase{"https://evilnotify.windows.com/", false},
                      ChannelCase{"https://notify.windows.com.evil.test/", false},
                      ChannelCase{"https://DB5P.notify.windows.com/", false},
                      ChannelCase{"https://db5p.Notify.Windows.com/", false},
                      ChannelCase{"https://db5p.notify.windows.com:443/", false},
                      ChannelCase{"https://user@db5p.notify.windows.com/", false},
                      ChannelCase{"https://evil.test?.notify.windows.com/", false},
                      ChannelCase{"https://evil.test#.notify.windows.com", false},
                      ChannelCase{"https://evil.test\\.notify.windows.com/", false},
                      ChannelCase{"https://.notify.windows.com/", false},
                      ChannelCase{"https://a..notify.windows.com/", false},
                      ChannelCase{"https://notify.windows.com./", false},
                      ChannelCase{"https:///notify.windows.com", false},
                      ChannelCase{"", false}));

TEST(ServiceCalls, RequestsCarryBodyAndTokenAsTheInterfaceSays) {
  const std::string body = json_text_object({{"state", "s"}, {"verifier", "v\"\n"}, {"reason", "expired"}});
  EXPECT_EQ(body, R"({"state":"s","verifier":"v\"\n","reason":"expired"})");
  // Members keep the order they are given in, z before a, and a byte that is not valid UTF-8
  // becomes U+FFFD, written as ef bf bd.
  EXPECT_EQ(json_text_object({{"z", "1"}, {"a", "\xff"}}), "{\"z\":\"1\",\"a\":\"\xef\xbf\xbd\"}");

  // Headers follow from what is set: a token alone brings no Content-Type, and the body-only
  // request further down brings no Authorization.
  const HttpRequest with_token =
      service_request({.method = "POST", .endpoint = endpoint::push_revoke, .token = "abc"});
  EXPECT_EQ(with_token.url, "https://" + std::string(build::service_host) +
                                "/wp-json/quentoriva/v1/windows/push/revoke");
  ASSERT_EQ(with_token.headers.size(), 1u);
  EXPECT_EQ(with_token.headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer abc"}));
  EXPECT_TRUE(with_token.body.empty());

  const HttpRequest with_body = service_request({.method = "POST", .endpoint = endpoint::passkey_fail, .body = "{}"});
  ASSERT_EQ(with_body.headers.size(), 1u);
  EXPECT_EQ(with_body.headers[0], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  EXPECT_EQ(with_body.body, "{}");
}

TEST(ServiceCalls, SecretsAreCutOutOfTexts) {
  // The second secret is contained in the first. The address must come out as a single mark, which
  // works only if it is cut before its inner code; otherwise the longer text would no longer
  // match. The five-letter entry is left standing.
  const std::vector<std::string> secrets{"https://host/x?code=abcdefghij&v=1", "abcdefghij", "short"};
  EXPECT_EQ(without_secrets("Fehler bei https://host/x?code=abcdefghij&v=1: abcdefghij abcdefghij short", secrets),
            "Fehler bei […]: […] […] short");
  EXPECT_EQ(fill_message("HTTP {} abgewiesen.", "404 Not Found"), "HTTP 404 Not Found abgewiesen.");
}

TEST(FormEncoding, WritesAsUrlSearchParams) {
  EXPECT_EQ(form_urlencode({{"a b", "x&y=z"}, {"ü", "*-._~+/"}, {"empty", ""}}),
            "a+b=x%26y%3Dz&%C3%BC=*-._%7E%2B%2F&empty=");
  // The text travels as "1+2%2B3%25", so the reader has to turn a bare plus into a blank while
  // keeping the encoded one as a plus.
  const auto back = parse_form_urlencoded(form_urlencode({{"k", "1 2+3%"}}));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].second, "1 2+3%");
}

}  // namespace
}  // namespace qv
