/*
 * Checks which addresses count as a report document, how the document window answers a navigation,
 * and which addresses may be opened outside. Each test walks a table: address() turns the text
 * into a Url, the function under test answers, and a failing row is named by its url. The
 * navigation test also reads the opened addresses back from the headless platform, so it runs in a
 * fixture that resets and initialises that platform first.
 */
#include "shell/document_window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/url.hpp"
#include "build_settings.hpp"
#include "platform/event_loop.hpp"
#include "platform/headless/control.hpp"
#include "platform/webviews.hpp"
#include "shell/external_links.hpp"

namespace qv {
namespace {

namespace headless = platform::headless;
using platform::FrameKind;

const std::string host(build::service_host);
const std::string token = "abcdefghijABCDEFGHIJ0123456789xY";  // 32 letters and digits

// Joins the parts without escaping, so a case controls the exact query text: report("a=1") ends in
// /auswertungen-druck/?a=1.
std::string report(const std::string& query, const std::string& path = "/auswertungen-druck/") {
  return "https://" + host + path + "?" + query;
}

// A text that does not parse is recorded as a failure but does not stop the test: an empty Url
// takes its place and the remaining rows still run.
Url address(const std::string& text) {
  auto url = parse_url(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(Url{});
}

// The two parameters are read differently. For the marker, one exact value 1 among repeats is
// enough, so 0 followed by 1 passes, while 01 and true do not count. For the token the first
// occurrence decides, so a bad one followed by a good one fails.
TEST(ReportDocument, NeedsPathMarkerAndAWellFormedFirstToken) {
  // The rejected tokens are cut from this one, so its length must hold first: substr(1) leaves 31
  // characters, an added z makes 33, and substr(1) plus a hyphen is 32 again but not purely
  // letters and digits.
  ASSERT_EQ(token.size(), 32u);
  const struct {
    std::string url;
    bool accepted;
  } cases[] = {
      {report("trelvin_reports_pdf=1&pv_reports_pdf_token=" + token), true},
      {report("a=b&c=d&pv_reports_pdf_token=" + token + "&trelvin_reports_pdf=1"), true},
      {report("trelvin_reports_pdf=0&trelvin_reports_pdf=1&pv_reports_pdf_token=" + token), true},
      {"https://www." + host + "/auswertungen-druck/?trelvin_reports_pdf=1&pv_reports_pdf_token=" + token, true},
      {report("trelvin_reports_pdf=01&pv_reports_pdf_token=" + token), false},
      {report("trelvin_reports_pdf=true&pv_reports_pdf_token=" + token), false},
      {report("pv_reports_pdf_token=" + token), false},
      {report("trelvin_reports_pdf=1"), false},
      {report("trelvin_reports_pdf=1&pv_reports_pdf_token=" + token.substr(1)), false},
      {report("trelvin_reports_pdf=1&pv_reports_pdf_token=" + token + "z"), false},
      {report("trelvin_reports_pdf=1&pv_reports_pdf_token=" + token.substr(1) + "-"), false},
      {report("trelvin_reports_pdf=1&pv_reports_pdf_token=" + token.substr(1) + "_"), false},
      {report("trelvin_reports_pdf=1&pv_reports_pdf_token=" + token.substr(2) + "%C3%A4"), false},  // 32 bytes
      {report("trelvin_reports_pdf=1&pv_reports_pdf_token=bad&pv_reports_pdf_token=" + token), false},
      {report("trelvin_reports_pdf=1&pv_reports_pdf_token=" + token, "/auswertungen-druck"), false},
      {report("trelvin_reports_pdf=1&pv_reports_pdf_token=" + token, "/auswertungen-druck/x/"), false},
      {"http://" + host + "/auswertungen-druck/?trelvin_reports_pdf=1&pv_reports_pdf_token=" + token, false},
      {"https://other.example/auswertungen-druck/?trelvin_reports_pdf=1&pv_reports_pdf_token=" + token, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_report_document_url(address(c.url)), c.accepted) << c.url;
}

// The headless platform is shared between tests, hence the reset on both sides. A failed ASSERT in
// SetUp keeps the test body from running on a platform that did not initialise.
struct DocumentPolicy : ::testing::Test {
  void SetUp() override {
    headless::reset();
    ASSERT_TRUE(platform::init_app().has_value());
  }
  void TearDown() override { headless::reset(); }
};

// The rule table: frame kind x user gesture x stage x kind of address.
TEST_F(DocumentPolicy, ReportsAndBlankLoadTheTopFramesOrTheUsersAddressesOpenOutsideTheRestIsCancelled) {
  constexpr FrameKind T = FrameKind::top, S = FrameKind::sub, U = FrameKind::unknown;
  constexpr bool G = true, R = true, no = false;
  const std::string page = "https://" + host + "/postfach/";
  const std::string document = report("trelvin_reports_pdf=1&pv_reports_pdf_token=" + token);
  // No row sets both allowed and opened: an address loads here, goes out, or is dropped. The plain
  // http address from an unknown frame, for example, is dropped without a gesture and goes out
  // with one.
  const struct {
    std::string url;
    FrameKind frame;
    bool gesture;
    bool at_response;
    bool allowed;
    bool opened;
  } cases[] = {
      // Reports and about:blank load anywhere.
      {document, T, no, no, true, false},
      {document, U, no, no, true, false},
      {document, S, no, no, true, false},
      {document, T, no, R, true, false},
      {"about:blank", T, no, no, true, false},
      {"about:blank", U, no, no, true, false},
      {"about:blank#x", T, no, no, false, false},
      // The top frame's web, mail and telephone addresses go out, at the action or at the response.
      {page, T, no, no, false, true},
      {page, T, no, R, false, true},
      {"https://example.org/a", T, no, R, false, true},
      {"http://example.org/", T, no, no, false, true},
      {"mailto:hilfe@example.org", T, no, no, false, true},
      {"tel:+49301234", T, no, no, false, true},
      // An unknown frame's https address loads (an embedded frame of the report; a top-level one is
      // asked again at the response); its http, mail and telephone addresses go out only as a click.
      {"https://example.org/a", U, no, no, true, false},
      {"https://example.org/a", U, G, no, true, false},
      {page, U, no, no, true, false},
      {"http://example.org/", U, no, no, false, false},
      {"http://example.org/", U, G, no, false, true},
      {"mailto:x@example.org?attach=/etc/passwd", U, no, no, false, false},
      {"mailto:x@example.org?attach=/etc/passwd", U, G, no, false, true},
      {"tel:+49301234", U, no, no, false, false},
      {"tel:+49301234", U, G, no, false, true},
      // A frame inside the report never opens anything outside.
      {"https://example.org/frame", S, G, no, false, false},
      {"mailto:hilfe@example.org", S, G, no, false, false},
      // Other schemes are cancelled.
      {"data:text/html,<b>x</b>", T, no, no, false, false},
      {"data:text/html,<b>x</b>", U, G, no, false, false},
      {"javascript:alert(1)", T, no, no, false, false},
      {"ftp://example.org/", T, no, no, false, false},
      {"file:///etc/passwd", T, no, no, false, false},
      {"file:///etc/passwd", U, G, no, false, false},
      // The bridge secret's key never goes out.
      {"https://" + host + "./x/?qvBridge=0123456789abcdef", T, no, no, false, false},
      {"https://example.org/?qvBridge=0123456789abcdef", T, no, R, false, false},
      {"https://example.org/?qvBridge=0123456789abcdef", U, G, no, false, false},
      {"mailto:x@example.org?qvBridge=1", U, G, no, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.url << " frame " << static_cast<int>(c.frame) << " gesture " << c.gesture
                                    << " at response " << c.at_response);
    const Url url = address(c.url);
    // The list of opened addresses grows from row to row, since the reset happens per test; the
    // difference to this count is what the one row caused.
    const auto before = headless::opened_urls().size();
    const platform::NavigationRequest request{document_window_label, url, c.url, c.frame, c.gesture, c.at_response};
    EXPECT_EQ(document_window_navigation_policy(request), c.allowed);
    const auto opened = headless::opened_urls();
    EXPECT_EQ(opened.size() - before, c.opened ? 1u : 0u);
    // The count check above does not end the row, so this condition keeps back() from reading an
    // empty list or an entry left by an earlier row.
    if (c.opened && opened.size() > before) {
      EXPECT_EQ(opened.back(), url.href());
    }
  }
}

// Scheme and host decide together: the service's own address is refused over https, with or
// without www, yet accepted over http. The navigation table sends the same https page out from a
// top frame, so that policy cannot rest on this answer alone.
TEST(ExternalLinks, WebMailAndPhoneButNotTheServiceOverHttps) {
  const struct {
    std::string url;
    bool openable;
  } cases[] = {
      {"mailto:hilfe@example.org", true},
      {"tel:+49301234", true},
      {"http://" + host + "/postfach/", true},
      {"http://example.org/", true},
      {"https://example.org/", true},
      {"https://" + host + "/postfach/", false},
      {"https://www." + host + "/", false},
      {"ftp://example.org/", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"quentoriva-windows://open?path=/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_openable_external_url(address(c.url)), c.openable) << c.url;
}

}  // namespace
}  // namespace qv
