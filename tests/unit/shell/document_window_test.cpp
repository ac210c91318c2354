#include "shell/document_window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/url.hpp"
#include "build_settings.hpp"
#include "platform/headless/control.hpp"
#include "shell/external_links.hpp"

namespace qv {
namespace {

namespace headless = platform::headless;
using platform::FrameKind;

const std::string host(build::service_host);
const std::string token = "abcdefghijABCDEFGHIJ0123456789xY";  // 32 letters and digits

std::string report(const std::string& query, const std::string& path = "/auswertungen-druck/") {
  return "https://" + host + path + "?" + query;
}

Url address(const std::string& text) {
  auto url = parse_url(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(Url{});
}

TEST(ReportDocument, NeedsPathMarkerAndAWellFormedFirstToken) {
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

struct DocumentPolicy : ::testing::Test {
  void SetUp() override {
    headless::reset();
    ASSERT_TRUE(platform::init_app().has_value());
  }
  void TearDown() override { headless::reset(); }
};

TEST_F(DocumentPolicy, ReportsAndBlankLoadWebMailAndPhoneOpenOutsideTheRestIsCancelled) {
  const std::string page = "https://" + host + "/postfach/";
  const struct {
    std::string url;
    FrameKind frame;
    bool allowed;
    bool opened;
  } cases[] = {
      {report("trelvin_reports_pdf=1&pv_reports_pdf_token=" + token), FrameKind::top, true, false},
      {"about:blank", FrameKind::top, true, false},
      {"about:blank#x", FrameKind::top, false, false},
      {page, FrameKind::top, false, true},
      {"http://example.org/", FrameKind::top, false, true},
      {"https://example.org/a", FrameKind::unknown, false, true},
      {"mailto:hilfe@example.org", FrameKind::top, false, true},
      {"tel:+49301234", FrameKind::top, false, true},
      {"data:text/html,<b>x</b>", FrameKind::top, false, false},
      {"javascript:alert(1)", FrameKind::top, false, false},
      {"ftp://example.org/", FrameKind::top, false, false},
      {"file:///etc/passwd", FrameKind::top, false, false},
      // A frame inside the report never opens anything outside.
      {"https://example.org/frame", FrameKind::sub, false, false},
  };
  for (const auto& c : cases) {
    const Url url = address(c.url);
    const auto before = headless::opened_urls().size();
    const platform::NavigationRequest request{document_window_label, url, c.url, c.frame};
    EXPECT_EQ(document_window_navigation_policy(request), c.allowed) << c.url;
    const auto opened = headless::opened_urls();
    EXPECT_EQ(opened.size() - before, c.opened ? 1u : 0u) << c.url;
    if (c.opened && opened.size() > before) {
      EXPECT_EQ(opened.back(), url.href());
    }
  }
}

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
