/*
 * Checks the URL parser against two outside references, a JSON file of web platform cases and the
 * URL class of Node, then against fixed tables for what those do not settle. In both comparisons
 * an input is parsed, against a base if it has one, and its parts are compared by name with the
 * expected ones. Hosts refused for IDNA are counted apart from real mismatches. The later tests
 * cover query splitting, form decoding and percent decoding, where the quick raw-text helpers must
 * agree with the full decoder.
 */
#include "base/url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iterator>
#include <ranges>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace qv {
namespace {

using Parts = std::map<std::string, std::string>;

// The keys are the property names of the JavaScript URL class, which both references use, so the
// comparison loops can look up expected values by key. A missing port becomes an empty string, as
// it does there.
Parts parts_of(const Url& url) {
  return {
      {"href", url.href()},
      {"protocol", url.protocol()},
      {"username", url.username},
      {"password", url.password},
      {"host", url.host_and_port()},
      {"hostname", url.hostname()},
      {"port", url.port ? std::to_string(*url.port) : ""},
      {"pathname", url.pathname()},
      {"search", url.search()},
      {"hash", url.hash()},
      {"origin", url.origin()},
  };
}

// Dumping as JSON makes tabs, newlines and controls visible in failure messages. dump() throws on
// invalid UTF-8, so inputs labelled this way must be valid; the tests with broken bytes print
// their input directly.
std::string describe(const std::string& input, const nlohmann::json& base) {
  return nlohmann::json(input).dump() + (base.is_string() ? " against " + base.dump() : "");
}

// Whether a refusal for IDNA is plausible: the input holds non-ASCII text, an escape or an "xn--" label.
bool may_need_idna(std::string input) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes from 0x80 up have where char is signed. Lowering first lets "XN--" match too.
  for (char& c : input) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (input.find("xn--") != std::string::npos || input.find('%') != std::string::npos) return true;
  for (const char c : input)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

std::string_view why(UrlFailure failure) { return failure == UrlFailure::needs_idna ? "needs_idna" : "invalid"; }

TEST(Url, WebPlatformTestCases) {
  const std::filesystem::path file = std::filesystem::path(QV_TESTDATA_DIR) / "urltestdata.json";
  std::ifstream in(file);
  // A missing data file skips the test, since parsing an empty stream would throw instead.
  if (!in) GTEST_SKIP() << "URL test data not found at " << file << "; cases not run";
  const nlohmann::json cases = nlohmann::json::parse(in);

  int compared = 0, refused_idna = 0;
  for (const auto& item : cases) {
    // The array also holds plain strings that serve as remarks between the cases.
    if (!item.is_object()) continue;
    const std::string input = item.at("input").get<std::string>();
    const nlohmann::json& base_text = item.at("base");
    const std::string label = describe(input, base_text);
    // Cases that should parse have no "failure" key, so its absence counts as success expected.
    const bool expect_failure = item.value("failure", false);

    std::optional<Url> base;
    if (base_text.is_string()) {
      auto parsed = parse_url(base_text.get<std::string>());
      if (!parsed) {
        // A base that does not parse settles the case at once: this is right only if the case
        // expects a failure. The IDNA allowance further down does not apply to bases.
        EXPECT_TRUE(expect_failure) << label << ": base refused (" << why(parsed.error()) << ")";
        ++compared;
        continue;
      }
      base = std::move(*parsed);
    }

    const auto url = parse_url(input, base ? &*base : nullptr);
    if (expect_failure) {
      // The streamed message is evaluated only when the check fails, which is when url holds a
      // value, so reading href there is valid.
      EXPECT_FALSE(url.has_value()) << label << ": parsed as " << url->href() << ", expected a failure";
      if (const auto relative_to = item.value("relativeTo", ""); !relative_to.empty()) {
        // Against a base with an opaque path only a fragment-only input can succeed.
        const auto blank = parse_url("about:blank");
        // about:blank is a base with an opaque path. An input that fails alone but is marked
        // "any-base" must parse even against it, while another non-empty mark means it must still
        // be refused.
        ASSERT_TRUE(blank.has_value());
        const auto again = parse_url(input, &*blank);
        EXPECT_EQ(again.has_value(), relative_to == "any-base") << label << " against about:blank";
      }
      ++compared;
      continue;
    }
    // Both conditions are needed. If the parser blamed IDNA for a plain ASCII host without an
    // escape or "xn--" label, the case would fall through and be reported as a failure instead of
    // being skipped.
    if (!url && url.error() == UrlFailure::needs_idna && may_need_idna(input)) {
      ++refused_idna;
      continue;
    }
    if (!url) {
      ADD_FAILURE() << label << ": refused (" << why(url.error()) << "), expected " << item.at("href");
      ++compared;
      continue;
    }
    const Parts got = parts_of(*url);
    for (const auto& [key, value] : got) {
      // Not every case lists each part, for example the origin, so only the parts it gives are
      // compared.
      if (!item.contains(key)) continue;
      EXPECT_EQ(value, item.at(key).get<std::string>()) << label << ": part " << key;
    }
    // The shell navigates to our serialisation, so it must read back as itself.
    const auto again = parse_url(url->href());
    // The second parse gets no base, so the serialised text has to stand as an absolute URL. The
    // && keeps href from being read when that parse fails.
    EXPECT_TRUE(again && again->href() == url->href()) << label << ": " << url->href() << " does not read back";
    ++compared;
  }
  std::cout << "URL test data: " << compared << " cases compared (file: cases included), " << refused_idna
            << " skipped (refused as needing IDNA)\n";
  // Without this, an empty array or a run that skipped all its cases would pass unnoticed.
  EXPECT_GT(compared, 0);
}

// Holds no expected result, since Node supplies it at run time. An absent base is sent as JSON
// null.
struct OracleCase {
  std::string input;
  std::optional<std::string> base = std::nullopt;
};

// The last path segment is dropped when a relative path is resolved: "c" gives /kurs/a/c, "../c"
// gives /kurs/c, and the surplus steps in "../../../../c" stop at the root and give /c. It must be
// defined before the list below, which copies it during initialisation.
const std::string page = "https://quentoriva.de/kurs/a/b?q=1#f";

// A new input needs only a line here, but its text must be valid UTF-8 because it travels as JSON,
// and its base must parse or the test stops there. Answers are matched to these entries by
// position.
const std::vector<OracleCase> oracle_cases = {
    // backslashes, tabs, newlines, controls and spaces around
    {"http:\\\\example.com\\a\\b"},
    {"https://h\\x\\..\\y"},
    {"sc:\\\\x\\y"},
    {"sc://h/a\\b"},
    {"\\\\other.de\\c", page},
    {"/\\x", page},
    {"ht\ttp://ex\nample.com/a\rb"},
    {"  https://h/ \t"},
    {"\x01https://h/x\x1f "},
    {"https://h/a b/ c ?d e# f "},
    // dot segments
    {"http://h/a/%2e/b"},
    {"http://h/a/%2E%2e/b"},
    {"http://h/a/.%2e"},
    {"http://h/a/b/../../../c"},
    {"http://h/./a/."},
    {"http://h/a/.."},
    {"http://h/a/%2e%2f/b"},
    {"http://h/a/..%2f"},
    {"sc://h/a/../b"},
    {"sc:/a/../../b"},
    {"sc:/../x"},
    {"sc:/.//x"},
    // letter case
    {"HTTPS://WWW.QUENTORIVA.DE/Path?Q=A#F"},
    {"HtTp://ExAmPle.CoM:80/"},
    {"MAILTO:Someone@Example.com"},
    // ports
    {"https://h:443/"},
    {"http://h:443/"},
    {"http://h:0/"},
    {"http://h:00080/"},
    {"http://h:65535/"},
    {"http://h:65536/"},
    {"http://h:08/"},
    {"http://h:/"},
    {"http://h:8a/"},
    {"http://h: 8/"},
    {"ws://h:80/"},
    {"wss://h:443/"},
    {"ftp://h:21/"},
    {"ftp://h:22/"},
    {"https://quentoriva.de:8443/x"},
    {"sc://h:80/"},
    {"sc://h:99999/"},
    // user information
    {"https://user:pa ss@h/"},
    {"https://a@b@c/"},
    {"https://:@h/"},
    {"https://us%er:p:w@h/"},
    {"https://@h/"},
    {"http://u@/x"},
    {"https://\xC3\xBC:\xC3\x9F@h/"},
    {"https://a:b;c=d[e]|f^g@h/"},
    {"sc://u:p@h/"},
    {"https://u:p@www.quentoriva.de:8443/x"},
    // IPv4 forms
    {"http://0x7f.1/"},
    {"http://127.1/"},
    {"http://0177.0.0.1/"},
    {"http://2130706433/"},
    {"http://0x7f000001/"},
    {"http://0X7F.0.0.1/"},
    {"http://1.2.3.4.5/"},
    {"http://1.2.3.256/"},
    {"http://1.2.65536/"},
    {"http://1.2.3.08/"},
    {"http://256/"},
    {"http://4294967295/"},
    {"http://4294967296/"},
    {"http://1.2.3.4./"},
    {"http://1.2.3.4../"},
    {"http://1..2/"},
    {"http://foo.0x/"},
    {"http://foo.09/"},
    {"http://foo.1a/"},
    {"http://0x/"},
    {"http://%30x7f.1/"},
    {"sc://0x7f.1/"},
    // IPv6
    {"http://[::1]/"},
    {"http://[0:0:0:0:0:0:0:1]/"},
    {"http://[2001:DB8::1:0:0:1]/"},
    {"http://[::ffff:192.168.0.1]/"},
    {"http://[1:0:0:2::3:0]/"},
    {"http://[1:0:0:0:2:0:0:0]/"},
    {"http://[::]/"},
    {"http://[::1]:8080/"},
    {"http://[::1/"},
    {"http://[:1]/"},
    {"http://[1:2:3:4:5:6:7:8:9]/"},
    {"http://[::1.2.3]/"},
    {"http://[::1.2.3.04]/"},
    {"http://[::1]x/"},
    {"sc://[::1]/"},
    {"sc://[::1/"},
    // empty and missing hosts
    {"http:///x"},
    {"http://"},
    {"http://?x"},
    {"https:x"},
    {"https:x", page},
    {"sc://"},
    {"sc:///x"},
    {"sc://:1/"},
    {"sc://?x"},
    {"sc://#x"},
    // relative references
    {"", page},
    {"?", page},
    {"#", page},
    {"?x", page},
    {"#y", page},
    {"c", page},
    {"./c", page},
    {"../c", page},
    {"../../../../c", page},
    {"/c", page},
    {"//other.de/c", page},
    {"https:/c", page},
    {"http:c", page},
    {"sc:c", page},
    {";x", page},
    {"..", page},
    {".", page},
    {"%2e%2E/x", page},
    {"c", "sc://h/a/b"},
    {"../c", "sc://h/a/b"},
    {"/c", "sc://h/a/b"},
    {"//x/y", "sc://h/a/b"},
    {"?q", "sc://h/a/b"},
    {"#x", "mailto:a@b"},
    {"x", "mailto:a@b"},
    {"x", "sc:/a"},
    // opaque paths
    {"mailto:Someone@Example.com?subject=Hallo Welt"},
    {"tel:+49 30 123"},
    {"data:text/plain,Hallo%20Welt"},
    {"data:text/html,<b>x</b>\x7f"},
    {"javascript:alert(1)"},
    {"javascript:void(0)#x"},
    {"about:blank"},
    {"about:blank?x#y"},
    {"mailto:\xC3\xA4"},
    // the deep-link scheme
    {"quentoriva-windows://open?path=/x"},
    {"QUENTORIVA-WINDOWS://Auth?code=abc&state=1"},
    {"quentoriva-windows://open/?path=%2Fx"},
    {"quentoriva-windows:open"},
    {"quentoriva-windows:///x"},
    {"quentoriva-windows://open:123/"},
    {"quentoriva-windows://\xC3\x96PEN/"},
    {"quentoriva-windows://op en/"},
    {"quentoriva-windows://op%20en/"},
    // percent-encode sets
    {"http://h/a b\"<>`{}|?x y\"'<>`{}#z \"<>`{}"},
    {"sc://h/a b\"<>`{}?b'c#d'"},
    {"http://h/a?b'c"},
    {"http://h/%zz%4"},
    {"http://h/\xC3\xA4?\xC3\xB6#\xC3\xBC"},
    {"http://h/a\x7f?\x7f#\x7f"},
    {"http://h/?a=%20+b&c=%"},
    // hosts
    {"http://EXAMPLE.com./"},
    {"http://a..b/"},
    {"http://a%2Eb/"},
    {"http://a%25b/"},
    {"http://a b/"},
    {"http://a<b/"},
    {"http://a^b/"},
    {"sc://a<b/"},
    {"sc://a%b/"},
    {"http://\xC3\xBC.de/"},
    {"http://xn--nxasmq6b.com/"},
    {"http://%C3%BC.de/"},
    {"https://www.quentoriva.de/wp-login.php?action=logout"},
    {"https://quentoriva.de/windows-app/native/tabs/open/"
     "?sourceTab=main&url=https%3A%2F%2Fquentoriva.de%2Fkurs&title=Kurs%20%C3%9Cbersicht&__qvs=abc"},
    // other schemes
    {"ws://h/x"},
    {"wss://H:443"},
    {"ftp://u:p@h:21/a;type=i"},
    {"blob:https://h:443/uuid"},
    {"blob:sc://h/uuid"},
    {"http://h/#"},
    {"http://h/?"},
    {"http://h?#"},
    {"a+b-c.d://x"},
    {"1a://x"},
};

TEST(Url, AgreesWithNodeUrl) {
  const std::filesystem::path node = "/usr/bin/node";
  // Machines without Node at this fixed path skip the comparison instead of failing.
  if (!std::filesystem::exists(node)) GTEST_SKIP() << "node not found at " << node << "; oracle not run";
  nlohmann::json request = nlohmann::json::array();
  for (const auto& c : oracle_cases)
    request.push_back({{"input", c.input}, {"base", c.base ? nlohmann::json(*c.base) : nlohmann::json()}});

  // All inputs go to the script in one JSON array, so Node starts once for the whole list.
  const auto result = test::run_process(
      {node.string(), std::string(QV_SOURCE_DIR) + "/tests/unit/base/url_oracle.mjs"}, {.working_folder = {}, .extra_environment = {}, .input = request.dump()});
  // Checked before parsing the output, so that a script error shows its error text and not a JSON
  // exception.
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto answers = nlohmann::json::parse(result.out);
  // The loop below indexes answers by the position in oracle_cases, so a shorter array would be
  // read past its end.
  ASSERT_EQ(answers.size(), oracle_cases.size());

  int compared = 0, refused_idna = 0;
  for (std::size_t i = 0; i < oracle_cases.size(); ++i) {
    const auto& c = oracle_cases[i];
    const auto& expected = answers[i];
    const std::string label = describe(c.input, request[i]["base"]);
    std::optional<Url> base;
    if (c.base) {
      auto parsed = parse_url(*c.base);
      // Unlike in the web platform cases, a refused base is an error in the list itself and ends
      // the test.
      ASSERT_TRUE(parsed.has_value()) << "base " << *c.base;
      base = std::move(*parsed);
    }
    const auto url = parse_url(c.input, base ? &*base : nullptr);
    // When Node refuses, any refusal of ours agrees with it, whatever the reason, so IDNA refusals
    // count as compared here and not as skipped.
    if (!expected["ok"].get<bool>()) {
      EXPECT_FALSE(url.has_value()) << label << ": Node refuses, we give " << url->href();
      ++compared;
      continue;
    }
    if (!url && url.error() == UrlFailure::needs_idna && may_need_idna(c.input)) {
      ++refused_idna;
      continue;
    }
    if (!url) {
      ADD_FAILURE() << label << ": refused (" << why(url.error()) << "), Node gives " << expected["href"];
      ++compared;
      continue;
    }
    // There is no check for missing keys here: operator[] on a const JSON object requires the key
    // to exist. The script must therefore answer with each part that parts_of builds, and with the
    // port as a string.
    for (const auto& [key, value] : parts_of(*url))
      EXPECT_EQ(value, expected[key].get<std::string>()) << label << ": part " << key;
    ++compared;
  }
  std::cout << "Node URL oracle: " << compared << " inputs compared, " << refused_idna
            << " skipped (refused as needing IDNA)\n";
}

TEST(Url, RefusesHostsThatNeedIdnaWithTheirOwnReason) {
  // An empty expectation means the input must parse. "xn--" counts only at the start of a label
  // and in either letter case, so "a.XN--b.de" is refused while "axn--b.de" parses. Where a host
  // is wrong in any event, such as one with a decoded '%', the reason must be invalid even if it
  // also holds non-ASCII text.
  const std::vector<std::pair<std::string, std::optional<UrlFailure>>> cases = {
      {"http://\xC3\xBC.de/", UrlFailure::needs_idna},
      {"http://%C3%BC.de/", UrlFailure::needs_idna},
      {"https://xn--nxasmq6b.com/", UrlFailure::needs_idna},
      {"https://a.XN--b.de/", UrlFailure::needs_idna},
      {"https://a.xn--/", UrlFailure::needs_idna},
      {"https://%FF.de/", UrlFailure::invalid},  // invalid UTF-8 decodes to U+FFFD, which IDNA refuses
      {"https://\xFF.de/", UrlFailure::invalid},
      {"https://%EF%BF%BD.de/", UrlFailure::invalid},
      {"https://\xC3\xBC%25.de/", UrlFailure::invalid},  // '%' fails whatever IDNA would do
      {"https://axn--b.de/", std::nullopt},
      {"sc://\xC3\xBC/", std::nullopt},  // opaque hosts are only percent-encoded
  };
  for (const auto& [input, expected] : cases) {
    const auto url = parse_url(input);
    if (!expected) {
      EXPECT_TRUE(url.has_value()) << input;
    } else {
      // Fatal, because error() on the next line may only be read when there is no value.
      ASSERT_FALSE(url.has_value()) << input << " gave " << url->href();
      EXPECT_EQ(url.error(), *expected) << input;
    }
  }
}

TEST(Url, ReplacesInvalidUtf8WhenEncoding) {
  // Each maximal broken piece becomes one U+FFFD, encoded as %EF%BF%BD. The cut-off E2 82 in the
  // query gives one, while the surrogate ED A0 80 in the fragment gives three, the same counts as
  // in UTF-8 repair.
  const auto url = parse_url("sc://h\xFF/a\xC3?b\xE2\x82#c\xED\xA0\x80");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "sc://h%EF%BF%BD/a%EF%BF%BD?b%EF%BF%BD#c%EF%BF%BD%EF%BF%BD%EF%BF%BD");
}

TEST(Url, KeepsPartsOfTheBridgeAddress) {
  const auto url = parse_url(
      "HTTPS://QuenToriva.DE:443/windows-app/native/tabs/open/?sourceTab=main&title=Kurs%20%C3%9Cbersicht#x");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "quentoriva.de");
  // 443 is the default for https, so the parser drops it and the port reads as absent.
  EXPECT_EQ(url->port, std::nullopt);
  EXPECT_EQ(url->path, "/windows-app/native/tabs/open/");
  EXPECT_FALSE(url->opaque_path);
  // The fields hold their text without the leading '?' or '#', and the query keeps its percent
  // escapes.
  EXPECT_EQ(url->query, "sourceTab=main&title=Kurs%20%C3%9Cbersicht");
  EXPECT_EQ(url->fragment, "x");

  const auto deep = parse_url("quentoriva-windows://Auth?code=1");
  ASSERT_TRUE(deep.has_value());
  // For a scheme that is not one of the special web schemes, the host keeps its letter case and a
  // missing path stays empty instead of becoming "/".
  EXPECT_EQ(deep->host, "Auth");
  EXPECT_EQ(deep->path, "");
  EXPECT_EQ(deep->query, "code=1");

  const auto mail = parse_url("mailto:a@b");
  ASSERT_TRUE(mail.has_value());
  // An address without "//" has no host at all, which differs from an empty one, and its path is
  // one opaque text.
  EXPECT_EQ(mail->host, std::nullopt);
  EXPECT_TRUE(mail->opaque_path);
}

TEST(Url, ParsesFormUrlencodedQueries) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Splitting comes before decoding, so "x%3Dy=%3D" is cut at the one literal '=' and gives the
  // name "x=y". Only the first '=' splits: "b==2" has the value "=2". Empty pieces between '&'
  // signs vanish, but a lone '=' is a pair with an empty name and value.
  const std::vector<std::pair<std::string, Pairs>> cases = {
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      {"a", {{"a", ""}}},
      {"a=x+y%21", {{"a", "x y!"}}},
      {"a=%FF&b=%C3", {{"a", "\xEF\xBF\xBD"}, {"b", "\xEF\xBF\xBD"}}},
      {"&&a=1&&=&b==2&", {{"a", "1"}, {"", ""}, {"b", "=2"}}},
      {"", {}},
      {"x%3Dy=%3D&%2B=+", {{"x=y", "="}, {"+", " "}}},
      {"a=%zz%4%", {{"a", "%zz%4%"}}},
      {"k=Kurs%20%C3%9Cbersicht", {{"k", "Kurs \xC3\x9C" "bersicht"}}},
      {"action=log%6Fut", {{"action", "logout"}}},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(parse_form_urlencoded(query), expected) << query;
}

// Checked at compile time: the iterator must meet the forward concept, which lets copies of it
// walk the same query again.
static_assert(std::forward_iterator<QueryPairIterator>);
static_assert(std::ranges::forward_range<QueryPairs>);

TEST(Url, WalksTheRawPairsOfAQuery) {
  using Raw = std::vector<std::pair<std::string_view, std::string_view>>;
  // The splitting rules are those of the full decoder, but escapes and '+' stay as written.
  // "a%26b=c%3Dd" is one pair because the escaped '&' and '=' do not split.
  const std::vector<std::pair<std::string_view, Raw>> cases = {
      {"", {}},
      {"&", {}},
      {"&&&", {}},
      {"a", {{"a", ""}}},
      {"a=", {{"a", ""}}},
      {"=b", {{"", "b"}}},
      {"=", {{"", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a=1&", {{"a", "1"}}},
      {"&a=1", {{"a", "1"}}},
      {"a=1&&b", {{"a", "1"}, {"b", ""}}},
      {"a=1&a=2&a", {{"a", "1"}, {"a", "2"}, {"a", ""}}},
      {"%61=%zz&+=%", {{"%61", "%zz"}, {"+", "%"}}},
      {"a%26b=c%3Dd", {{"a%26b", "c%3Dd"}}},
  };
  for (const auto& [query, expected] : cases) {
    Raw walked;
    // The pairs are views into the query, so its characters must outlive them. Here they are
    // string literals, which last for the whole program.
    for (const QueryPair pair : query_pairs(query)) walked.emplace_back(pair.name, pair.value);
    EXPECT_EQ(walked, expected) << query;
    // A view into the text itself, never a copy.
    for (const QueryPair pair : query_pairs(query)) {
      EXPECT_TRUE(pair.name.data() >= query.data() && pair.name.data() <= query.data() + query.size()) << query;
    }
  }
}

TEST(Url, QueryPairIteratorsStepAndCompareAsForwardIterators) {
  const QueryPairs pairs = query_pairs("a=1&&b=2");
  auto it = pairs.begin();
  // Post-increment returns the old position, so copy stays on "a" while it moves past the empty
  // piece to "b".
  const auto copy = it++;
  EXPECT_EQ((*copy).name, "a");
  EXPECT_EQ((*it).name, "b");
  EXPECT_NE(copy, it);
  EXPECT_EQ(std::next(copy), it);
  EXPECT_EQ(++it, pairs.end());
  // The two iterators come from separate ranges over an empty query and still have to compare
  // equal.
  EXPECT_EQ(query_pairs("").begin(), query_pairs("").end());
  // The empty piece between "y" and "z=" is not counted, which leaves three pairs.
  EXPECT_EQ(std::ranges::distance(query_pairs("x&y&&z=")), 3);
}

TEST(Url, FormDecodesAndComparesLikeTheFullDecoder) {
  struct Case {
    std::string_view raw;
    std::string_view want;
  };
  // The rows need no expected truth value, since it follows from decoding raw and comparing with
  // want. Pairs that differ on purpose are mixed in, such as a shorter text, a longer one and one
  // in another letter case.
  const std::vector<Case> cases = {
      {"", ""},           {"a", "a"},         {"a", ""},         {"", "a"},          {"ab", "a"},
      {"a", "ab"},        {"a+b", "a b"},     {"a%2Bb", "a+b"},  {"a+b", "a+b"},     {"%41", "A"},
      {"%4", "%4"},       {"%", "%"},         {"%zz", "%zz"},    {"%3d", "="},       {"%C3%9C", "\xC3\x9C"},
      {"%FF", "\xFF"},     {"%FF", "\xEF\xBF\xBD"}, {"\xC3", "\xEF\xBF\xBD"}, {"%EF%BF%BD", "\xEF\xBF\xBD"},
      {"qv%42ridge", "qvBridge"}, {"qvBridge", "qvbridge"},
  };
  for (const auto& [raw, want] : cases) {
    const std::string decoded = form_decode(raw);
    EXPECT_EQ(form_decodes_to(raw, want), decoded == want) << raw << " ~ " << want;
    // Prefixing "x=" turns raw into the value of a single pair. This works only while no row
    // contains a literal '&', which would cut the value short.
    EXPECT_EQ(decoded, parse_form_urlencoded("x=" + std::string(raw)).at(0).second) << raw;
  }
  EXPECT_EQ(form_decode("a+b%21%FF"), "a b!\xEF\xBF\xBD");
  EXPECT_TRUE(form_decodes_to("%FF", "\xEF\xBF\xBD")) << "the repaired text, as the full decoder gives it";
  EXPECT_FALSE(form_decodes_to("%FF", "\xFF")) << "never the unrepaired bytes";
}

TEST(Url, FindsAFormPairAnywhereInTheQuery) {
  struct Case {
    std::string_view query;
    bool found;
  };
  // Names and values match only as a whole after decoding. In "action=logout=" the value is
  // "logout=", and in "action+=logout" the name ends in a space, so neither matches.
  for (const auto& [query, found] : {Case{"action=logout", true}, Case{"action=x&action=logout", true},
                                     Case{"a=1&&%61ction=log%6Fut&", true}, Case{"action=logout=", false},
                                     Case{"logout=action", false}, Case{"action", false}, Case{"", false},
                                     Case{"action+=logout", false}}) {
    EXPECT_EQ(has_form_pair(query, "action", "logout"), found) << query;
  }
  EXPECT_TRUE(has_form_pair("a&b=", "a", ""));
  EXPECT_TRUE(has_form_pair("=", "", ""));
  // Empty pieces are not pairs, so searching for an empty name and value finds nothing here, while
  // the lone '=' above does match.
  EXPECT_FALSE(has_form_pair("&&", "", ""));
}

TEST(Url, PercentDecodesToBytes) {
  // Unlike form decoding, '+' stays a plus and %FF yields the raw byte without repair. The zero
  // byte needs the count constructor, because a "\0" literal would convert to an empty string.
  // Incomplete or non-hex escapes are kept as they stand.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a%20b", "a b"}, {"%FF", "\xFF"}, {"%zz", "%zz"}, {"%4", "%4"}, {"%", "%"},
      {"%3a%3A", "::"}, {"a+b", "a+b"}, {"%00", std::string(1, '\0')},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(percent_decode(in), expected) << in;
}

}  // namespace
}  // namespace qv
