/*
 * Tests the route that shows a report in the window "document" and the route that hands links to
 * the default browser, both on the headless desktop. The first document request queues the
 * building of its window, so a test calls build() before it looks at the window. Once the window
 * exists, a request reuses it at once. Addresses travel inside the url parameter of a bridge route
 * and are escaped for that; refusals and failures are read from the recorded errors and opened
 * addresses.
 */
#include "shell/document_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/url.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "shell/external_links.hpp"
#include "unit/app/shell_fixture.hpp"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// Two different tokens give two different report addresses, so the web view's address tells which
// request won.
const std::string token_a = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1";
const std::string token_b = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB2";

std::string report(const std::string& token) {
  return service("/auswertungen-druck/?trelvin_reports_pdf=1&pv_reports_pdf_token=" + token);
}

// Escapes just the characters that would change the outer query, for example "&" (0x26) to "%26".
// Escaping "%" as well keeps inner escapes intact: "qv%42ridge" travels as "qv%2542ridge" and
// arrives as it was written.
std::string encoded(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '&' || c == '=' || c == '?' || c == '%' || c == '#' || c == '+') {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      out += hex[static_cast<unsigned char>(c) & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

struct DocumentWindow : ShellFixture {
  void request(const std::string& target) {
    handle_document_route(app, route("/windows-app/native/document/open/?url=" + encoded(target)));
  }
  // Lets the building thread reach the main thread, then runs what it queued.
  void build() {
    // Ten seconds is an upper limit, not a delay. Running the tasks without this wait could find
    // an empty queue, as the building thread may not have got there yet.
    ASSERT_TRUE(headless::wait_for_queued_tasks(1, 10s));
    headless::run_pending_tasks();
  }
};

TEST_F(DocumentWindow, AReportOpensInAWindowOfItsOwn) {
  request(report(token_a));
  EXPECT_FALSE(platform::window_exists("document"));  // built on its way through another thread
  build();
  const auto window = headless::window_state("document");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->title, "QuenToriva – Dokument");
  EXPECT_DOUBLE_EQ(window->width, 1280);
  EXPECT_DOUBLE_EQ(window->height, 900);
  EXPECT_EQ(window->min_width, 900);
  EXPECT_EQ(window->min_height, 650);
  EXPECT_TRUE(window->centered);
  EXPECT_TRUE(window->decorations);
  EXPECT_TRUE(window->focused);
  EXPECT_TRUE(window->icon.has_value());
  const auto webview = headless::webview_state("document");
  EXPECT_EQ(webview->url, report(token_a));
  // The report window gets no init script.
  EXPECT_TRUE(webview->init_script.empty());
  EXPECT_TRUE(errors().empty());

  // Its own policy: another service page goes to the default browser, the report stays.
  EXPECT_EQ(headless::simulate_navigation("document", service("/postfach/")), false);
  EXPECT_EQ(headless::opened_urls().back(), service("/postfach/"));
  EXPECT_EQ(headless::webview_state("document")->url, report(token_a));
}

// On a backend that cannot tell frames apart at the navigation action, the report's embedded https
// frame loads and nothing is opened; a top-level foreign address is judged at its response.
TEST_F(DocumentWindow, AnEmbeddedFrameOfTheReportLoadsAndOpensNothing) {
  request(report(token_a));
  build();
  // The count is taken after the build, so the comparison below concerns the two frame navigations
  // alone.
  const auto opened_before = headless::opened_urls().size();
  using platform::FrameKind;
  EXPECT_EQ(headless::simulate_navigation("document", "https://video.example/embed/1", FrameKind::unknown, false),
            true);
  // A mailto address from a frame of unknown kind is refused and not handed on either, so an
  // embedded frame cannot start the mail program.
  EXPECT_EQ(headless::simulate_navigation("document", "mailto:x@example.org", FrameKind::unknown, false), false);
  EXPECT_EQ(headless::opened_urls().size(), opened_before);
  EXPECT_EQ(headless::webview_state("document")->url, report(token_a));

  EXPECT_EQ(headless::simulate_navigation("document", "https://video.example/page", FrameKind::top, std::nullopt,
                                          {false, true}),
            false);
  EXPECT_EQ(headless::opened_urls().back(), "https://video.example/page");
  EXPECT_EQ(headless::webview_state("document")->url, report(token_a));
}

TEST_F(DocumentWindow, TwoRequestsBeforeTheWindowExistsBuildItOnceWithTheLaterAddress) {
  request(report(token_a));
  request(report(token_b));
  build();
  // The second request finds a build under way and just replaces the address. One window is
  // created, and no second task is left in the queue.
  EXPECT_EQ(headless::records_of("create_window").size(), 1u);
  EXPECT_EQ(headless::webview_state("document")->url, report(token_b));
  EXPECT_EQ(headless::run_pending_tasks(), 0u);
}

TEST_F(DocumentWindow, ALaterRequestReusesTheWindowAndBringsItToTheFront) {
  request(report(token_a));
  build();
  ASSERT_TRUE(headless::set_window_minimized("document", true).has_value());
  ASSERT_TRUE(platform::window_hide("document").has_value());
  // Forgets what the first request recorded; otherwise its create_window would still be in the
  // list checked below.
  settle();
  request(report(token_b));
  EXPECT_TRUE(headless::records_of("create_window").empty());
  // No build() is needed here, since an existing window is navigated within the request itself.
  EXPECT_EQ(headless::webview_state("document")->url, report(token_b));
  const auto window = headless::window_state("document");
  EXPECT_TRUE(window->visible);
  EXPECT_FALSE(window->minimized);
  EXPECT_TRUE(window->focused);
}

TEST_F(DocumentWindow, UnsafeMissingAndUnparsableTargets) {
  // This one lacks the trelvin_reports_pdf flag, and the next has it but uses http. Either fault
  // is enough for a refusal with a message.
  request(service("/auswertungen-druck/?pv_reports_pdf_token=" + token_a));
  request("http://" + std::string(build::service_host) +
          "/auswertungen-druck/?trelvin_reports_pdf=1&pv_reports_pdf_token=" + token_a);
  EXPECT_EQ(errors(), (std::vector<std::string>{"QuenToriva: Unsicheres Dokumentziel wurde verworfen.",
                                                "QuenToriva: Unsicheres Dokumentziel wurde verworfen."}));
  settle();
  // A missing address and one that does not parse are dropped without a message, unlike the
  // refused ones above.
  handle_document_route(app, route("/windows-app/native/document/open/"));
  request("nicht einmal eine Adresse");
  EXPECT_TRUE(errors().empty());
  // The wait is expected to run out: it gives a wrongly started building thread 50 ms to show
  // itself.
  EXPECT_FALSE(headless::wait_for_queued_tasks(1, 50ms));
  EXPECT_FALSE(platform::window_exists("document"));
}

TEST_F(DocumentWindow, AWindowThatCannotBeBuiltIsReportedAndTheNextRequestTriesAgain) {
  headless::set_failure("create_window", "kein Fenster");
  request(report(token_a));
  build();
  EXPECT_EQ(errors(),
            std::vector<std::string>{"QuenToriva: Dokumentfenster konnte nicht geöffnet werden: kein Fenster"});
  headless::clear_failure("create_window");
  // The failed build must not leave the window marked as being built, or this request would just
  // change the address and wait for a window that does not come.
  request(report(token_b));
  build();
  EXPECT_EQ(headless::webview_state("document")->url, report(token_b));
}

TEST_F(DocumentWindow, AnIconThatCannotBeSetLeavesTheWindow) {
  headless::set_failure("window_set_icon", "X");
  request(report(token_a));
  build();
  EXPECT_TRUE(platform::window_exists("document"));
  EXPECT_EQ(errors(),
            std::vector<std::string>{"QuenToriva: Symbol des Dokumentfensters konnte nicht gesetzt werden: X"});
}

struct ExternalLinks : ShellFixture {
  void request(const std::string& value) {
    handle_external_link_route(app, route("/windows-app/native/external/open/?url=" + encoded(value)));
  }
};

TEST_F(ExternalLinks, OpensWebMailAndPhoneUpTo4096Bytes) {
  const std::string base = "https://example.org/?q=";
  // The padding brings the address to exactly EXTERNAL_URL_MAX_BYTES, so one more "a" is the first
  // length refused.
  const std::string longest = base + std::string(EXTERNAL_URL_MAX_BYTES - base.size(), 'a');
  // The service host goes to the browser over http but not over https. A qvBridge key is refused
  // wherever it goes, also behind a host with a trailing dot, in a mailto address, and spelt with
  // an escape, as %42 is "B".
  const struct {
    std::string url;
    bool opened;
  } cases[] = {
      {"mailto:hilfe@example.org", true},
      {"tel:+49301234", true},
      {"http://" + std::string(build::service_host) + "/postfach/", true},
      {longest, true},
      {longest + "a", false},
      {service("/postfach/"), false},
      {"ftp://example.org/", false},
      {"javascript:alert(1)", false},
      {"kein Link", false},
      // The bridge secret's key never goes out.
      {"https://example.org/?a=1&qvBridge=0123456789abcdef", false},
      {"https://" + std::string(build::service_host) + "./x/?qvBridge=0123456789abcdef", false},
      {"mailto:hilfe@example.org?qv%42ridge=1", false},
  };
  for (const auto& c : cases) {
    const auto before = headless::opened_urls().size();
    // Opened addresses pile up over the loop, so each case is judged by the difference.
    request(c.url);
    const auto opened = headless::opened_urls();
    ASSERT_EQ(opened.size() - before, c.opened ? 1u : 0u) << c.url.substr(0, 60);
    if (c.opened) {
      // The browser gets the parsed address in its normalised form, so the raw text of the case is
      // parsed before comparing.
      EXPECT_EQ(opened.back(), parse_url(c.url)->href());
    }
  }
  handle_external_link_route(app, route("/windows-app/native/external/open/"));
  EXPECT_TRUE(errors().empty());

  headless::set_failure("open_url", "kein Browser");
  request("https://example.org/");
  EXPECT_EQ(errors(), std::vector<std::string>{"QuenToriva: Externer Link konnte nicht geöffnet werden: kein Browser"});
}

}  // namespace
}  // namespace qv::test
