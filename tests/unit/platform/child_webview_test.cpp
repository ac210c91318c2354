// Headless child web views: creation queued from loader threads, on_added in the creation task, the
// driver's hold that orders racing loaders, and closing.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "headless_fixture.hpp"
#include "platform/event_loop.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"

namespace platform = qv::platform;
namespace headless = qv::platform::headless;
using namespace std::chrono_literals;

namespace {

// Adds child web views from loader threads and checks what the main thread makes of them. A loader
// only queues a creation task; run_pending_tasks() on the test's own thread runs it, and the
// handlers called from there append to `seen`, whose order the tests compare. With the driver's
// hold switched on, a loader waits under its label until it is released, which lets a test fix the
// order of two racing threads. The loaders use the fixture and test locals by reference, so they
// have to be joined before those go out of scope.
struct ChildWebViews : qv::test::HeadlessDesktop {
  std::mutex mutex;
  std::vector<std::string> seen;  // written on the main thread only, read after joins

  void SetUp() override {
    HeadlessDesktop::SetUp();
    platform::WindowSpec window;
    window.label = "main";
    ASSERT_TRUE(platform::create_window(window, platform::WebViewSpec{}).has_value());
    headless::run_pending_tasks();
  }

  platform::WebViewSpec spec(std::string label, std::string url = "https://quentoriva.de/kurs/") {
    platform::WebViewSpec webview;
    webview.label = std::move(label);
    webview.url = std::move(url);
    webview.init_script = "window.tab = 1;";
    // Returning true lets the navigation go ahead, so the page events can follow; the entry in
    // `seen` records when the question was asked.
    webview.on_navigation = [this](const platform::NavigationRequest& request) {
      seen.push_back("ask " + std::string(request.webview));
      return true;
    };
    webview.on_page_load = [this](std::string_view label, platform::PageLoadEvent event, std::string_view) {
      seen.push_back(std::string(event == platform::PageLoadEvent::started ? "started " : "finished ") +
                     std::string(label));
    };
    return webview;
  }

  // What the loader's on_added sees, from the main thread.
  platform::AddedHandler added(std::string label) {
    // The label is captured by value because the handler runs in a later task, when the loader's
    // own variables may be gone.
    return [this, label](platform::Result result) {
      // The suffixes appear only when something is wrong, so one comparison with "added tab-1 ok"
      // checks the result, the calling thread and that the web view already exists.
      seen.push_back("added " + label + (result ? " ok" : " " + result.error().message) +
                     (platform::is_main_thread() ? "" : " OFF-MAIN") +
                     (result && !platform::webview_exists(label) ? " MISSING" : ""));
    };
  }

  void add_from_loader(std::string label) {
    // Joining at once means the task is queued when this method returns, and it keeps `label`,
    // captured by reference, alive for the thread.
    std::thread loader([&] { platform::add_child_webview("main", spec(label), {10, 20, 300, 200}, added(label)); });
    loader.join();
  }
};

TEST_F(ChildWebViews, ALoaderThreadQueuesTheCreationAndOnAddedRunsInThatTaskBeforeThePageEvents) {
  add_from_loader("tab-1");
  EXPECT_FALSE(platform::webview_exists("tab-1"));  // nothing happens off the main thread

  // More than one task runs because the page events come in tasks of their own, after the creation
  // task that called on_added.
  EXPECT_GT(headless::run_pending_tasks(), 1u);
  EXPECT_EQ(seen, (std::vector<std::string>{"ask tab-1", "added tab-1 ok", "started tab-1", "finished tab-1"}));
  const auto state = headless::webview_state("tab-1");
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->window, "main");
  EXPECT_TRUE(state->child);
  EXPECT_TRUE(state->visible);
  EXPECT_EQ(state->init_script, "window.tab = 1;");
  EXPECT_EQ(state->url, "https://quentoriva.de/kurs/");
  EXPECT_EQ(state->bounds.x, 10);
  EXPECT_EQ(state->bounds.height, 200);
  const auto records = headless::records_of("add_child_webview");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].label, "tab-1");
}

TEST_F(ChildWebViews, AFailedCreationIsReportedToOnAddedAndLeavesNoWebView) {
  // The failure stays set until the queue has run, because the creation is carried out there and
  // not in the call that queues it.
  headless::set_failure("add_child_webview", "kaputt");
  add_from_loader("tab-1");
  // Called from the main thread this time, and for a window that does not exist; the outcome still
  // arrives through the handler when the queue runs.
  platform::add_child_webview("gone", spec("tab-2"), {}, added("tab-2"));
  add_from_loader("main");  // the label is taken
  headless::run_pending_tasks();
  headless::clear_failure("add_child_webview");
  // With the injected failure gone, the same request now reports its real reason, the taken label.
  add_from_loader("main");
  headless::run_pending_tasks();

  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "added tab-1 kaputt");
  EXPECT_EQ(seen[1], "added tab-2 kaputt");
  EXPECT_EQ(seen[2], "added main kaputt");
  EXPECT_EQ(seen[3], "added main Die Webansicht \"main\" gibt es schon.");
  EXPECT_FALSE(platform::webview_exists("tab-1"));
  EXPECT_FALSE(platform::webview_exists("tab-2"));
}

TEST_F(ChildWebViews, HeldLoadersQueueOnlyWhenReleasedAndInTheOrderOfRelease) {
  headless::hold_child_webviews(true);
  std::jthread first([&] { platform::add_child_webview("main", spec("tab-a", ""), {}, added("tab-a")); });
  std::jthread second([&] { platform::add_child_webview("main", spec("tab-b", ""), {}, added("tab-b")); });
  // Waiting for both loaders before releasing either takes thread start-up out of the outcome,
  // whichever of them arrived first.
  ASSERT_TRUE(headless::wait_for_held_child_webview("tab-a", 5s));
  ASSERT_TRUE(headless::wait_for_held_child_webview("tab-b", 5s));
  // Shows that held loaders have queued nothing; this wait is expected to run out, so it is kept
  // short.
  EXPECT_FALSE(headless::wait_for_queued_tasks(1, 20ms));

  // Released in the opposite order to the thread starts, so the result can only follow the release
  // order.
  ASSERT_TRUE(headless::release_child_webview("tab-b").has_value());
  EXPECT_TRUE(headless::wait_for_queued_tasks(1, 0ms));  // queued by the time release returns
  EXPECT_EQ(headless::run_pending_tasks(), 1u);
  ASSERT_TRUE(headless::release_child_webview("tab-a").has_value());
  EXPECT_EQ(headless::run_pending_tasks(), 1u);
  // Safe to join only after both releases: a loader that is still held would block the test here.
  first.join();
  second.join();

  EXPECT_EQ(seen, (std::vector<std::string>{"added tab-b ok", "added tab-a ok"}));
  EXPECT_FALSE(headless::release_child_webview("tab-a").has_value());  // nobody waits any more
}

TEST_F(ChildWebViews, ResetLetsHeldLoadersGoWithoutQueueing) {
  headless::hold_child_webviews(true);
  std::jthread loader([&] { platform::add_child_webview("main", spec("tab-a"), {}, added("tab-a")); });
  ASSERT_TRUE(headless::wait_for_held_child_webview("tab-a", 5s));
  // Frees the waiting loader without queueing its creation, so the join returns, no task is
  // pending and the handler is not called.
  headless::reset();
  loader.join();
  EXPECT_EQ(headless::run_pending_tasks(), 0u);
  EXPECT_TRUE(seen.empty());
}

TEST_F(ChildWebViews, WithoutHoldALoaderQueuesAtOnceAndTheTestCanWaitForIt) {
  std::jthread loader([&] { platform::add_child_webview("main", spec("tab-a", ""), {}, added("tab-a")); });
  // Waits for the task itself instead of sleeping; running the queue too early would find it
  // empty.
  ASSERT_TRUE(headless::wait_for_queued_tasks(1, 5s));
  loader.join();
  headless::run_pending_tasks();
  EXPECT_EQ(seen, (std::vector<std::string>{"added tab-a ok"}));
}

TEST_F(ChildWebViews, ChildrenMoveHideAndCloseButAWindowsOwnWebViewDoesNotClose) {
  add_from_loader("tab-1");
  headless::run_pending_tasks();

  ASSERT_TRUE(platform::webview_set_position("tab-1", 0, 48).has_value());
  ASSERT_TRUE(platform::webview_set_size("tab-1", 640, 432).has_value());
  ASSERT_TRUE(platform::webview_hide("tab-1").has_value());
  auto state = headless::webview_state("tab-1");
  EXPECT_EQ(state->bounds.y, 48);
  EXPECT_EQ(state->bounds.width, 640);
  EXPECT_FALSE(state->visible);
  ASSERT_TRUE(platform::webview_show("tab-1").has_value());
  ASSERT_TRUE(platform::webview_focus("tab-1").has_value());
  state = headless::webview_state("tab-1");
  EXPECT_TRUE(state->visible);
  EXPECT_TRUE(state->focused);

  std::vector<std::string> labels = platform::webview_labels();
  std::ranges::sort(labels);
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "tab-1"}));

  // The window's own web view shares the window's label and cannot be closed by itself; only the
  // child can.
  EXPECT_FALSE(platform::webview_close("main").has_value());
  ASSERT_TRUE(platform::webview_close("tab-1").has_value());
  EXPECT_FALSE(platform::webview_exists("tab-1"));
  EXPECT_FALSE(platform::webview_show("tab-1").has_value());
  EXPECT_EQ(platform::webview_labels(), (std::vector<std::string>{"main"}));

  // "main" still exists, so an unknown label cannot explain the refusal off the main thread. The
  // jthread joins at the end of the scope, so the check is done before the test ends.
  std::jthread other([] { EXPECT_FALSE(platform::webview_hide("main").has_value()); });
}

}  // namespace
