/*
 * Checks the encoders, the hash and the random sources: the first two against fixed pairs of input
 * and output, the last by their shape and by the absence of repeats.
 */
#include "base/crypto.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// Each char becomes a value from 0 to 255, so "\xfb" arrives as 251 even where char is signed.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Crypto, Base64AndBase64UrlFollowRfc4648) {
  struct Case {
    const char* input;
    const char* standard;
    const char* url;
  };
  const Case cases[] = {
      {"", "", ""},       {"f", "Zg==", "Zg"},         {"fo", "Zm8=", "Zm8"},          {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"}, {"fooba", "Zm9vYmE=", "Zm9vYmE"}, {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  // The last case separates the two alphabets: fb ff bf splits into the six-bit values 62, 63, 62,
  // 63, which are "+/+/" in one and "-_-_" in the other. The shorter inputs show the padding,
  // which the URL form leaves out.
  for (const auto& c : cases) {
    EXPECT_EQ(qv::base64_encode(bytes(c.input)), c.standard) << c.input;
    EXPECT_EQ(qv::base64url_encode(bytes(c.input)), c.url) << c.input;
  }
}

TEST(Crypto, Sha256OfKnownTexts) {
  EXPECT_EQ(qv::hex_lower(qv::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(qv::hex_lower(qv::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 7636 appendix B: the S256 challenge of the example verifier.
  EXPECT_EQ(qv::base64url_encode(qv::sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Crypto, RandomBytesAndUuidsDiffer) {
  const auto a = qv::random_bytes(32), b = qv::random_bytes(32);
  // Both calls can fail, so this must stop the test before the values are dereferenced.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  // The fixed 4 is the version digit; the digit from 8, 9, a or b carries the variant bits 10.
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const auto id = qv::uuid_v4();
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(std::regex_match(*id, shape)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
