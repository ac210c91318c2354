// Headless windows and web views: navigation decisions, engine events, the main-thread rule.
#include <thread>
#include <vector>

#include "headless_fixture.hpp"
#include "platform/event_loop.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"

namespace platform = qv::platform;
namespace headless = qv::platform::headless;
using platform::FrameKind;
using platform::PageLoadEvent;

namespace {

// A window "main" whose handlers log what they see; addresses containing "blocked" are cancelled.
struct WebViews : qv::test::HeadlessDesktop {
  // The handlers from spec() append here in the order they are called, and open() empties it, so a
  // test sees just what happened after its last open().
  std::vector<std::string> seen;

  // The handlers hold a pointer to this fixture, so it has to outlive every web view made from the
  // spec. They log the label they are handed and not the one given here, which lets a test notice
  // an event that was sent under the wrong label.
  platform::WebViewSpec spec(std::string label, std::string url) {
    platform::WebViewSpec webview;
    webview.label = label;
    webview.url = std::move(url);
    webview.init_script = "window.init = 1;";
    // The request is logged before the verdict is formed, so a cancelled navigation leaves its
    // "ask" line as well.
    webview.on_navigation = [this](const platform::NavigationRequest& request) {
      const char* frame = request.frame == FrameKind::top ? "top" : request.frame == FrameKind::sub ? "sub" : "unknown";
      seen.push_back("ask " + std::string(request.webview) + " " + request.url.href() + " " + frame +
                     " raw=" + std::string(request.raw));
      // True lets the navigation go ahead, false cancels it.
      return request.url.href().find("blocked") == std::string::npos;
    };
    webview.on_page_load = [this](std::string_view label, PageLoadEvent event, std::string_view url) {
      seen.push_back(std::string(event == PageLoadEvent::started ? "started " : "finished ") + std::string(label) +
                     " " + std::string(url));
    };
    webview.on_title = [this](std::string_view label, std::string_view title) {
      seen.push_back("title " + std::string(label) + " " + std::string(title));
    };
    return webview;
  }

  // The window and its web view get the same label, since create_window refuses a pair that
  // differs. The queued load events are run and the log is emptied, so they cannot mix with those
  // of the test. A failed assertion leaves this helper alone, and the test body goes on.
  void open(std::string label, std::string url = "https://quentoriva.de/") {
    platform::WindowSpec window;
    window.label = label;
    ASSERT_TRUE(platform::create_window(window, spec(label, std::move(url))).has_value());
    headless::run_pending_tasks();
    seen.clear();
  }

  // The parse result is dereferenced unchecked, so the text must be a valid address.
  static qv::Url url(std::string_view text) { return *qv::parse_url(text); }
};

TEST_F(WebViews, ANewWebViewIsAskedAboutItsFirstAddressAndItsEventsArriveThroughTheQueueInOrder) {
  // The title is filed under the normalised address with its trailing slash, because that is what
  // the web view loads, and not the text passed to spec() below.
  headless::set_page_title("https://quentoriva.de/", "QuenToriva");
  platform::WindowSpec window;
  window.label = "main";
  ASSERT_TRUE(platform::create_window(window, spec("main", "https://QUENTORIVA.de")).has_value());

  // The navigation handler has already run inside create_window, while the load and title events
  // still wait in the queue.
  EXPECT_EQ(seen, (std::vector<std::string>{"ask main https://quentoriva.de/ top raw=https://QUENTORIVA.de"}));
  // The address is current as soon as the window exists, before its "started" event has been
  // delivered.
  EXPECT_EQ(platform::webview_url("main"), "https://quentoriva.de/");
  EXPECT_EQ(headless::webview_state("main")->init_script, "window.init = 1;");

  // Three tasks ran: started, title and finished. The title event is there because a title was set
  // for this address; loads without one produce just the other two.
  EXPECT_EQ(headless::run_pending_tasks(), 3u);
  EXPECT_EQ(seen, (std::vector<std::string>{"ask main https://quentoriva.de/ top raw=https://QUENTORIVA.de",
                                            "started main https://quentoriva.de/", "title main QuenToriva",
                                            "finished main https://quentoriva.de/"}));
}

struct PageNavigation {
  const char* raw;
  FrameKind frame;
  // This matters for an unknown frame. Left empty, an allowed navigation loads as if it were the
  // top frame's, as with "/quiz/"; set to false, it is allowed but the shown address stays, as
  // with "example.org/x".
  std::optional<bool> top_frame;
  bool allowed;
  bool loads;  // the top frame now shows the address
};

// WebViews already brings the test base class, so the parameter comes from WithParamInterface;
// TestWithParam would add that base a second time.
class PageNavigations : public WebViews, public ::testing::WithParamInterface<PageNavigation> {};

TEST_P(PageNavigations, OnlyAnAllowedTopFrameNavigationChangesTheAddressAndFiresEvents) {
  open("main");
  const PageNavigation& c = GetParam();
  // Two layers come back: the outer one says whether the navigation could be simulated at all, the
  // inner one is the handler's answer.
  const auto verdict = headless::simulate_navigation("main", c.raw, c.frame, c.top_frame);
  ASSERT_TRUE(verdict.has_value());
  EXPECT_EQ(*verdict, c.allowed);
  const std::string href = url(c.raw).href();

  ASSERT_EQ(seen.size(), 1u);  // asked synchronously, exactly once, before any event
  // Start and end are checked apart, which leaves out the frame word between them; the frame is
  // compared through the navigation record at the end.
  EXPECT_TRUE(seen[0].starts_with("ask main " + href)) << seen[0];
  EXPECT_TRUE(seen[0].ends_with(std::string(" raw=") + c.raw)) << seen[0];

  headless::run_pending_tasks();
  if (c.loads) {
    EXPECT_EQ(platform::webview_url("main"), href);
    // The first line was checked above and stands in for itself here. What the comparison adds is
    // that exactly two events follow it, in this order.
    EXPECT_EQ(seen, (std::vector<std::string>{seen[0], "started main " + href, "finished main " + href}));
  } else {
    // A cancelled navigation and an allowed one in a sub-frame end alike: the address is still the
    // one from open(), and no event was queued.
    EXPECT_EQ(platform::webview_url("main"), "https://quentoriva.de/");
    EXPECT_EQ(seen.size(), 1u);
  }
  // The newest record is the one just simulated, whatever open() may have left before it.
  // Cancelled navigations are recorded too, with their verdict.
  const auto record = headless::navigations().back();
  EXPECT_EQ(record.source, headless::NavigationSource::page);
  EXPECT_EQ(record.allowed, c.allowed);
  EXPECT_EQ(record.frame, c.frame);
}

// The cases pair each frame kind with both outcomes where they differ. "blocked" is cancelled in
// the top frame and in a sub-frame alike, while an allowed sub-frame is asked about but does not
// load. The mailto address loads like the rest, since the handler looks for nothing but "blocked".
INSTANTIATE_TEST_SUITE_P(
    Frames, PageNavigations,
    ::testing::Values(PageNavigation{"https://quentoriva.de/postfach/", FrameKind::top, {}, true, true},
                      PageNavigation{"https://quentoriva.de/blocked/", FrameKind::top, {}, false, false},
                      PageNavigation{"https://quentoriva.de/frame/", FrameKind::sub, {}, true, false},
                      PageNavigation{"https://quentoriva.de/blocked/", FrameKind::sub, {}, false, false},
                      PageNavigation{"https://quentoriva.de/quiz/", FrameKind::unknown, {}, true, true},
                      PageNavigation{"https://example.org/x", FrameKind::unknown, false, true, false},
                      PageNavigation{"mailto:a@b.de", FrameKind::top, {}, true, true}));

TEST_F(WebViews, ShellNavigationsAreDecidedOnTheMainThreadBeforeTheAddressChanges) {
  open("main");
  std::vector<std::string> inside;
  platform::WindowSpec window;
  window.label = "probe";
  // An empty address starts no navigation: the handler's log below begins with the first
  // navigate() call, and the current address is still missing at that point.
  platform::WebViewSpec webview = spec("probe", "");
  // This replaces the logging handler from spec(). It refers to a local of the test, so the web
  // view must not navigate after the body has ended.
  webview.on_navigation = [&](const platform::NavigationRequest& request) {
    // The platform is usable from the handler, and the old address is still the current one.
    inside.push_back(platform::webview_url("probe").value_or("none") + " -> " + request.url.href() +
                     (platform::is_main_thread() ? " main" : " other"));
    return request.url.href().find("blocked") == std::string::npos;
  };
  ASSERT_TRUE(platform::create_window(window, std::move(webview)).has_value());

  ASSERT_TRUE(platform::navigate("probe", url("https://quentoriva.de/a/")).has_value());
  ASSERT_TRUE(platform::navigate("probe", url("https://quentoriva.de/blocked/")).has_value());  // cancelled: still ok
  ASSERT_TRUE(platform::navigate("probe", url("https://quentoriva.de/b/")).has_value());

  // The third request still starts from "/a/", which shows that the cancelled one in the middle
  // left the address as it was.
  EXPECT_EQ(inside, (std::vector<std::string>{"none -> https://quentoriva.de/a/ main",
                                              "https://quentoriva.de/a/ -> https://quentoriva.de/blocked/ main",
                                              "https://quentoriva.de/a/ -> https://quentoriva.de/b/ main"}));
  EXPECT_EQ(platform::webview_url("probe"), "https://quentoriva.de/b/");
  // The cancelled navigation is recorded like the two that went through, so three records come
  // back and the blocked one is the second.
  const auto records = headless::records_of("navigate");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].label, "probe");
  EXPECT_EQ(records[1].argument, "https://quentoriva.de/blocked/");

  EXPECT_FALSE(platform::navigate("missing", url("https://quentoriva.de/")).has_value());
}

TEST_F(WebViews, WindowAndWebViewCallsFromAnotherThreadFailAndChangeNothing) {
  open("main");
  // The window is hidden beforehand so that a window_show that got through from the other thread
  // would be visible in the state below.
  ASSERT_TRUE(platform::window_hide("main").has_value());
  // Expectations are used instead of assertions, so that one failure does not skip the remaining
  // calls of this thread.
  std::jthread other([&] {
    EXPECT_FALSE(platform::evaluate_script("main", "x()").has_value());
    EXPECT_FALSE(platform::navigate("main", url("https://quentoriva.de/other/")).has_value());
    EXPECT_FALSE(platform::window_show("main").has_value());
    platform::WindowSpec window;
    window.label = "late";
    EXPECT_FALSE(platform::create_window(window, spec("late", "")).has_value());
    EXPECT_FALSE(headless::simulate_navigation("main", "https://quentoriva.de/x/").has_value());
    // Look-ups are fine from anywhere.
    EXPECT_TRUE(platform::webview_exists("main"));
    EXPECT_EQ(platform::webview_url("main"), "https://quentoriva.de/");
  });
  // The thread has to be finished before the state is compared. The destructor would join as well,
  // but not before the end of the test.
  other.join();
  EXPECT_TRUE(headless::evaluations("main").empty());
  EXPECT_FALSE(headless::window_state("main")->visible);
  EXPECT_FALSE(platform::window_exists("late"));
  // Had one of the two navigations reached the handler, there would be an "ask" line, so they were
  // refused before it was called.
  EXPECT_TRUE(seen.empty());
  // The refused script leaves a record marked as failed, although it is missing from the web
  // view's evaluations.
  EXPECT_TRUE(headless::records_of("evaluate_script").at(0).failed);
}

TEST_F(WebViews, ScriptsAreRecordedPerWebViewInOrder) {
  open("main");
  open("document", "about:blank");
  ASSERT_TRUE(platform::evaluate_script("main", "one()").has_value());
  ASSERT_TRUE(platform::evaluate_script("document", "other()").has_value());
  ASSERT_TRUE(platform::evaluate_script("main", "two()").has_value());
  // The call for "document" was made between these two and leaves no trace here, so each web view
  // keeps its own list.
  EXPECT_EQ(headless::evaluations("main"), (std::vector<std::string>{"one()", "two()"}));
  EXPECT_EQ(headless::evaluations("document"), (std::vector<std::string>{"other()"}));
  EXPECT_FALSE(platform::evaluate_script("nobody", "x()").has_value());
}

TEST_F(WebViews, SimulatedLoadsAndTitlesReachTheHandlersThroughTheQueue) {
  open("main");
  ASSERT_TRUE(headless::simulate_page_load("main", "https://quentoriva.de/logout/", "Abgemeldet").has_value());
  ASSERT_TRUE(headless::simulate_title_change("main", "Neuer Titel").has_value());
  // Neither call has reached a handler yet, but the address on the next line has already changed.
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(platform::webview_url("main"), "https://quentoriva.de/logout/");
  headless::run_pending_tasks();
  // The title given with the load lies between its started and finished events, and the separate
  // title change comes last. There is no "ask" line: a simulated page load does not go through the
  // navigation handler.
  EXPECT_EQ(seen, (std::vector<std::string>{"started main https://quentoriva.de/logout/", "title main Abgemeldet",
                                            "finished main https://quentoriva.de/logout/", "title main Neuer Titel"}));
  EXPECT_FALSE(headless::simulate_page_load("nobody", "https://quentoriva.de/").has_value());
}

TEST_F(WebViews, ANewWindowMustHaveAFreeLabelItsOwnWebViewLabelAndAValidAddress) {
  open("main");
  // The same spec is reused, with one cause of refusal at a time: a label in use, a web view named
  // differently from its window, a host with a space in it, and an empty label.
  platform::WindowSpec window;
  window.label = "main";
  EXPECT_FALSE(platform::create_window(window, spec("main", "")).has_value());
  window.label = "second";
  EXPECT_FALSE(platform::create_window(window, spec("other", "")).has_value());
  EXPECT_FALSE(platform::create_window(window, spec("second", "https://exa mple.org/")).has_value());
  window.label = "";
  EXPECT_FALSE(platform::create_window(window, spec("", "")).has_value());
  // The refused attempts leave neither a window nor a web view behind, even where the window's own
  // label was free.
  EXPECT_FALSE(platform::window_exists("second"));
  EXPECT_FALSE(platform::webview_exists("other"));
}

TEST_F(WebViews, WindowRequestsChangeTheRecordedState) {
  platform::WindowSpec window;
  window.label = "main";
  window.title = "QuenToriva";
  // The window starts hidden so that window_show has something to change.
  window.visible = false;
  window.x = 10;
  window.y = 20;
  ASSERT_TRUE(platform::create_window(window, spec("main", "")).has_value());
  // A second window takes the focus, so that window_focus must move it back and not merely confirm
  // it.
  open("other");
  EXPECT_TRUE(headless::window_state("other")->focused);
  ASSERT_TRUE(headless::set_window_minimized("main", true).has_value());

  ASSERT_TRUE(platform::window_unminimize("main").has_value());
  ASSERT_TRUE(platform::window_show("main").has_value());
  ASSERT_TRUE(platform::window_focus("main").has_value());
  const auto main = headless::window_state("main");
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(main->x, 10);
  EXPECT_EQ(main->title, "QuenToriva");
  // Focus belongs to one window at a time: giving it to "main" took it from "other".
  EXPECT_FALSE(headless::window_state("other")->focused);

  ASSERT_TRUE(platform::window_hide("main").has_value());
  EXPECT_FALSE(headless::window_state("main")->visible);
  // Hiding a window also takes its focus away.
  EXPECT_FALSE(headless::window_state("main")->focused);
  EXPECT_FALSE(platform::window_show("nobody").has_value());
}

TEST_F(WebViews, AnIconMustMatchItsSize) {
  open("main");
  // An icon needs four bytes per pixel, so these 24 bytes fit 2 by 3. For 3 by 3 it would take 36,
  // and that is refused. An icon of 0 by 0 is refused too, although its empty pixels match its
  // size.
  const std::vector<std::uint8_t> pixels(2 * 3 * 4, 0x7f);
  EXPECT_FALSE(platform::window_set_icon("main", {pixels, 3, 3}).has_value());
  EXPECT_FALSE(platform::window_set_icon("main", {{}, 0, 0}).has_value());
  // A refused icon is not stored, not even in part.
  EXPECT_FALSE(headless::window_state("main")->icon.has_value());
  ASSERT_TRUE(platform::window_set_icon("main", {pixels, 2, 3}).has_value());
  const auto icon = headless::window_state("main")->icon;
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 2u);
  EXPECT_EQ(icon->pixels, pixels);
}

}  // namespace
