// What every backend answers alike: which arguments and labels each operation accepts, which calls
// answer from any thread and which only on the main thread, the window events an operation causes,
// and where and with what add_child_webview reports its outcome.
#include "contract.hpp"
#include "platform/event_loop.hpp"
#include "platform/notifications.hpp"
#include "platform/os_facts.hpp"
#include "platform/push_channel.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <tuple>

#include "base/url.hpp"

namespace qv::contract {
namespace {

using platform::WindowEvent;

// window_set_icon with an icon of these measures and `bytes` bytes of pixels.
bool set_icon(std::string_view label, std::uint32_t width, std::uint32_t height, std::size_t bytes) {
  // The buffer's length is independent of the measures, so a row can hand over too few pixels:
  // 16x16 needs 1024 bytes, and the short row passes 512.
  const std::vector<std::uint8_t> pixels(bytes, 0x80);
  return platform::window_set_icon(label, {pixels, width, height}).has_value();
}

// Answers of the main thread, asked from wherever the caller is.
template <class F>
auto truth(F query) {
  // On the main thread the query has to run directly: on_main would queue it and then block the
  // very thread that should run it, until the bound has passed. Both branches wrap the answer in
  // an optional, so a query that itself returns an expected needs two dereferences.
  if (platform::is_main_thread()) return std::optional(query());
  return on_main(std::move(query));
}

bool same_inner_size(std::string_view label) {
  // Asked on the caller's own thread, then compared with what the main thread says. In a
  // main-thread row both come from the same thread.
  const auto answer = platform::window_inner_size(label);
  const auto expected = truth([label] { return platform::window_inner_size(label); });
  // The order of the checks matters: `expected` says whether the main thread ran the query,
  // `*expected` whether the query succeeded, and only then may the sizes be read.
  return answer && expected && *expected && answer->width > 0 && answer->height > 0 &&
         answer->width == (*expected)->width && answer->height == (*expected)->height;
}

bool same_scale_factor(std::string_view label) {
  const auto answer = platform::window_scale_factor(label);
  const auto expected = truth([label] { return platform::window_scale_factor(label); });
  // The scale is compared exactly, without a tolerance: both calls should report the same stored
  // value. The finite check also refuses NaN and infinity.
  return answer && expected && *expected && std::isfinite(*answer) && *answer > 0 && *answer == **expected;
}

// window_set_size with arguments it must refuse; when it takes them all the same, the window gets
// its size back so that later rows see a usable window.
bool window_set_size_kept(double width, double height) {
  // Read before the attempt, since an accepted call may already have changed the size.
  // logical_size gives 800x600 when it cannot read the window.
  const auto [kept_width, kept_height] = logical_size(main_label);
  const bool accepted = platform::window_set_size(main_label, width, height).has_value();
  if (accepted) (void)platform::window_set_size(main_label, kept_width, kept_height);
  return accepted;
}

// ---------------------------------------------------------------- one call, one answer

struct Row {
  // Serves as the gtest parameter name as well, so it must be unique in the table and hold only
  // letters, digits and underscores. known_differences() is searched by the same text.
  std::string name;
  From from;
  // Runs on the thread in `from`, so it must not rely on anything local to the function that
  // builds the table.
  std::function<bool()> call;  // has_value of the result, or the query's answer
  bool expected;
};

// gtest finds this by argument-dependent lookup and prints the row's name; without it a failure
// would show the struct's raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Builds the table of calls without making any of them: each row stores a lambda, which runs only
// when its test does.
std::vector<Row> rows() {
  using enum From;
  std::vector<Row> all{
      // Arguments: sizes must be finite and positive, positions finite, icons whole and at most
      // 4096 pixels a side.
      {"webview_set_size_negative_and_nan", main_thread,
       [] { return platform::webview_set_size(tab_label, -5, nan).has_value(); }, false},
      {"webview_set_size_zero", main_thread, [] { return platform::webview_set_size(tab_label, 0, 0).has_value(); },
       false},
      {"webview_set_size_positive", main_thread,
       [] { return platform::webview_set_size(tab_label, 400, 300).has_value(); }, true},
      {"webview_set_position_infinite", main_thread,
       [] { return platform::webview_set_position(tab_label, inf, 0).has_value(); }, false},
      {"webview_set_position_nan", main_thread,
       [] { return platform::webview_set_position(tab_label, 0, nan).has_value(); }, false},
      {"webview_set_position_finite", main_thread,
       [] { return platform::webview_set_position(tab_label, 0, 40).has_value(); }, true},
      {"window_set_size_zero", main_thread, [] { return window_set_size_kept(0, 0); }, false},
      {"window_set_size_nan", main_thread, [] { return window_set_size_kept(nan, 10); }, false},
      {"window_set_size_negative", main_thread, [] { return window_set_size_kept(-5, 10); }, false},
      {"window_set_size_current", main_thread,
       [] {
         // Setting the size the window already has must be accepted, and it leaves the window as
         // later rows expect it.
         const auto [width, height] = logical_size(main_label);
         return platform::window_set_size(main_label, width, height).has_value();
       },
       true},
      {"window_set_position_infinite", main_thread,
       [] { return platform::window_set_position(main_label, inf, 0).has_value(); }, false},
      {"window_set_position_nan", main_thread,
       [] { return platform::window_set_position(main_label, 0, nan).has_value(); }, false},
      {"window_set_position_finite", main_thread,
       [] { return platform::window_set_position(main_label, 20, 10).has_value(); }, true},
      {"window_set_icon_5000x1", main_thread, [] { return set_icon(main_label, 5000, 1, 5000 * 4); }, false},
      {"window_set_icon_short_pixel_span", main_thread, [] { return set_icon(main_label, 16, 16, 16 * 8 * 4); }, false},
      {"window_set_icon_empty", main_thread, [] { return set_icon(main_label, 0, 0, 0); }, false},
      {"window_set_icon_16x16", main_thread, [] { return set_icon(main_label, 16, 16, 16 * 16 * 4); }, true},
      // A window's own web view closes with its window only; a child web view is no window.
      {"webview_close_window_web_view", main_thread, [] { return platform::webview_close(main_label).has_value(); },
       false},
      {"window_show_child_web_view", main_thread, [] { return platform::window_show(tab_label).has_value(); }, false},
      {"window_inner_size_child_web_view", main_thread,
       [] { return platform::window_inner_size(tab_label).has_value(); }, false},

      // Main-thread operations are refused from another thread.
      {"other_thread_window_show", other_thread, [] { return platform::window_show(main_label).has_value(); }, false},
      {"other_thread_window_focus", other_thread, [] { return platform::window_focus(main_label).has_value(); }, false},
      {"other_thread_window_set_size", other_thread,
       [] {
         // Reading the size is allowed from any thread, so a refusal here can only come from
         // window_set_size itself.
         const auto [width, height] = logical_size(main_label);
         return platform::window_set_size(main_label, width, height).has_value();
       },
       false},
      {"other_thread_window_set_position", other_thread,
       [] { return platform::window_set_position(main_label, 20, 10).has_value(); }, false},
      {"other_thread_window_set_icon", other_thread, [] { return set_icon(main_label, 16, 16, 16 * 16 * 4); }, false},
      {"other_thread_window_is_maximized", other_thread,
       [] { return platform::window_is_maximized(main_label).has_value(); }, false},
      {"other_thread_window_request_close", other_thread,
       [] { return platform::window_request_close(main_label).has_value(); }, false},
      {"other_thread_navigate", other_thread,
       [] { return platform::navigate(main_label, address(main_address)).has_value(); }, false},
      {"other_thread_evaluate_script", other_thread,
       [] { return platform::evaluate_script(main_label, "1").has_value(); }, false},
      {"other_thread_webview_show", other_thread, [] { return platform::webview_show(tab_label).has_value(); }, false},
      {"other_thread_webview_set_size", other_thread,
       [] { return platform::webview_set_size(tab_label, 400, 300).has_value(); }, false},
      {"other_thread_webview_set_position", other_thread,
       [] { return platform::webview_set_position(tab_label, 0, 40).has_value(); }, false},
      {"other_thread_webview_close", other_thread, [] { return platform::webview_close(tab_label).has_value(); },
       false},
      {"other_thread_create_window", other_thread,
       [] {
         // The spec is an ordinary one, so that the thread is the reason for the refusal. A window
         // created all the same would stay hidden, but nothing here closes it.
         platform::WindowSpec spec;
         spec.label = "stray";
         spec.visible = false;
         return platform::create_window(spec, {}).has_value();
       },
       false},
  };

  // Notifications and the push channel answer from any thread; without a package identity (no
  // process has one on Linux, the headless desktop has none unless given one) there is no channel.
  for (const From from : {main_thread, other_thread}) {
    // Each call appears twice in the table, and the suffix keeps the two test names distinct.
    const std::string where = from == main_thread ? "_main_thread" : "_other_thread";
    // The text holds markup characters and a line break. Only acceptance is judged here, not how
    // the desktop shows it.
    all.push_back({"show_notification" + where, from,
                   [] { return platform::show_notification("Vertragstest", "Text <b>&</b>\nZeile").has_value(); },
                   true});
    all.push_back({"show_notification_empty_title" + where, from,
                   [] { return platform::show_notification("", "Text").has_value(); }, false});
    // The answer is negated: the row expects true when there is no id.
    all.push_back({"package_app_user_model_id_none" + where, from,
                   [] { return !platform::package_app_user_model_id().has_value(); }, true});
    all.push_back({"request_push_channel_without_package_identity" + where, from,
                   [] { return platform::request_push_channel().has_value(); }, false});
  }
  // All of these use one handle that no row obtained from request_push_channel, so each operation
  // must report a failure instead of a value.
  const std::vector<std::pair<std::string, std::function<bool()>>> unknown_channel{
      {"push_channel_wait", [] { return platform::push_channel_wait({987654}).has_value(); }},
      {"push_channel_uri", [] { return platform::push_channel_uri({987654}).has_value(); }},
      {"push_channel_add_received_handler",
       [] { return platform::push_channel_add_received_handler({987654}, [] {}).has_value(); }},
      {"push_channel_remove_received_handler",
       [] { return platform::push_channel_remove_received_handler({987654}, 1).has_value(); }},
      {"push_channel_close", [] { return platform::push_channel_close({987654}).has_value(); }},
  };
  for (const auto& [operation, call] : unknown_channel)
    all.push_back({"unknown_handle_" + operation, From::other_thread, call, false});

  // Queries the contract allows from any thread: the same, truthful answer from either.
  const std::vector<std::pair<std::string, std::function<bool()>>> queries{
      {"webview_exists_main", [] { return platform::webview_exists(main_label); }},
      {"webview_exists_tab", [] { return platform::webview_exists(tab_label); }},
      {"webview_exists_unknown", [] { return platform::webview_exists(unknown); }},
      {"window_exists_main", [] { return platform::window_exists(main_label); }},
      {"window_exists_tab", [] { return platform::window_exists(tab_label); }},
      {"window_exists_unknown", [] { return platform::window_exists(unknown); }},
      {"webview_url_main_is_its_address", [] { return platform::webview_url(main_label) == main_address; }},
      {"webview_url_tab_is_its_address", [] { return platform::webview_url(tab_label) == tab_address; }},
      {"webview_url_unknown", [] { return platform::webview_url(unknown).has_value(); }},
      {"window_inner_size_main", [] { return same_inner_size(main_label); }},
      {"window_inner_size_unknown", [] { return platform::window_inner_size(unknown).has_value(); }},
      {"window_scale_factor_main", [] { return same_scale_factor(main_label); }},
      {"window_scale_factor_unknown", [] { return platform::window_scale_factor(unknown).has_value(); }},
      {"webview_labels_include_main_and_tab",
       [] {
         // A count of exactly one also catches a label that is listed twice. Other labels may be
         // present.
         const auto labels = platform::webview_labels();
         return std::ranges::count(labels, main_label) == 1 && std::ranges::count(labels, tab_label) == 1;
       }},
  };
  for (const auto& [name, query] : queries) {
    // The expectation is derived from the name: "window_exists_unknown" expects false,
    // "window_exists_main" true. window_exists_tab is the one exception, because the tab is a
    // child web view and not a window. A new query that should answer false needs the suffix
    // _unknown or a further exception here.
    const bool expected = !name.ends_with("_unknown") && name != "window_exists_tab";
    // The thread is appended only after `expected` is worked out; with it in the name,
    // ends_with("_unknown") would no longer match.
    all.push_back({name + "_main_thread", From::main_thread, query, expected});
    all.push_back({name + "_other_thread", From::other_thread, query, expected});
  }

  // Every window and web-view operation refuses a label nobody made.
  const std::vector<std::pair<std::string, std::function<bool()>>> by_label{
      {"window_unminimize", [] { return platform::window_unminimize(unknown).has_value(); }},
      {"window_show", [] { return platform::window_show(unknown).has_value(); }},
      {"window_hide", [] { return platform::window_hide(unknown).has_value(); }},
      {"window_focus", [] { return platform::window_focus(unknown).has_value(); }},
      {"window_set_icon", [] { return set_icon(unknown, 16, 16, 16 * 16 * 4); }},
      {"window_minimize", [] { return platform::window_minimize(unknown).has_value(); }},
      {"window_maximize", [] { return platform::window_maximize(unknown).has_value(); }},
      {"window_unmaximize", [] { return platform::window_unmaximize(unknown).has_value(); }},
      {"window_is_maximized", [] { return platform::window_is_maximized(unknown).has_value(); }},
      {"window_request_close", [] { return platform::window_request_close(unknown).has_value(); }},
      {"window_start_dragging", [] { return platform::window_start_dragging(unknown).has_value(); }},
      {"window_center", [] { return platform::window_center(unknown).has_value(); }},
      {"window_set_size", [] { return platform::window_set_size(unknown, 640, 480).has_value(); }},
      {"window_set_position", [] { return platform::window_set_position(unknown, 20, 10).has_value(); }},
      {"window_set_progress",
       [] { return platform::window_set_progress(unknown, platform::ProgressStatus::normal, 50).has_value(); }},
      {"navigate", [] { return platform::navigate(unknown, address(main_address)).has_value(); }},
      {"evaluate_script", [] { return platform::evaluate_script(unknown, "1").has_value(); }},
      {"webview_show", [] { return platform::webview_show(unknown).has_value(); }},
      {"webview_hide", [] { return platform::webview_hide(unknown).has_value(); }},
      {"webview_focus", [] { return platform::webview_focus(unknown).has_value(); }},
      {"webview_close", [] { return platform::webview_close(unknown).has_value(); }},
      {"webview_set_position", [] { return platform::webview_set_position(unknown, 0, 40).has_value(); }},
      {"webview_set_size", [] { return platform::webview_set_size(unknown, 400, 300).has_value(); }},
  };
  // These run on the main thread with otherwise valid arguments, so that the label is the only
  // thing left to refuse.
  for (const auto& [operation, call] : by_label)
    all.push_back({"unknown_label_" + operation, From::main_thread, call, false});
  return all;
}

// One test per row; GetParam() hands the test its row.
struct Operation : ::testing::TestWithParam<Row> {};

// run_row moves the call to the row's thread and hands the answer to judge, which also deals with
// rows listed as known differences.
TEST_P(Operation, AnswersAsTheContractSays) {
  const Row& row = GetParam();
  run_row(row.name, row.from, row.call, row.expected);
}

// rows() is evaluated when gtest registers the tests, not once per test. The lambda turns each
// row's name into the test's name, and gtest rejects duplicates.
INSTANTIATE_TEST_SUITE_P(Contract, Operation, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// ---------------------------------------------------------------- add_child_webview

struct AddRow {
  // Has to be a valid, unique gtest name, and is also the key looked up in known_differences().
  std::string name;
  From from;
  // The label of the window that is to hold the child; `label` below is the child's own.
  std::string window;
  std::string label;
  platform::WebViewBounds bounds;
  bool expected;
  // Stays empty for rows that expect success, which matches what kind_of gives for a successful
  // result.
  std::optional<ErrorKind> kind = std::nullopt;  // of the refusal
};

void PrintTo(const AddRow& row, std::ostream* out) { *out << row.name; }

// Each refused row spoils one aspect of an otherwise valid request, so the reported kind can be
// put down to that aspect. "extra" can serve many rows because the test closes a child it added
// before the next row runs.
std::vector<AddRow> add_rows() {
  using enum From;
  // An owned string, since the rows keep their labels as std::string.
  const std::string main(main_label);
  return {
      {"add_child_webview_other_thread", other_thread, main, "extra", {0, 40, 200, 100}, true},
      {"add_child_webview_main_thread", main_thread, main, "extra", {0, 40, 200, 100}, true},
      {"add_child_webview_duplicate_label", other_thread, main, std::string(tab_label), {0, 40, 200, 100}, false,
       ErrorKind::invalid_argument},
      {"add_child_webview_window_label", other_thread, main, main, {0, 40, 200, 100}, false,
       ErrorKind::invalid_argument},
      {"add_child_webview_empty_label", other_thread, main, "", {0, 40, 200, 100}, false, ErrorKind::invalid_argument},
      {"add_child_webview_unknown_window", other_thread, std::string(unknown), "extra", {0, 40, 200, 100}, false,
       ErrorKind::not_found},
      {"add_child_webview_nan_width", other_thread, main, "extra", {0, 40, nan, 100}, false,
       ErrorKind::invalid_argument},
      {"add_child_webview_negative_height", other_thread, main, "extra", {0, 40, 200, -5}, false,
       ErrorKind::invalid_argument},
      {"add_child_webview_zero_size", other_thread, main, "extra", {0, 40, 0, 0}, false, ErrorKind::invalid_argument},
      {"add_child_webview_infinite_position", other_thread, main, "extra", {inf, 40, 200, 100}, false,
       ErrorKind::invalid_argument},
  };
}

// Carries the result from on_added on the main thread to the waiting test. The mutex guards every
// field. It is held by shared_ptr, because on_added may still run after a failed assertion has
// ended the test.
struct Outcome {
  std::mutex mutex;
  std::condition_variable done;
  // Empty until on_added has run, so it doubles as the condition the test waits for; false means a
  // refusal, not a missing answer.
  std::optional<bool> added;
  std::optional<ErrorKind> kind;
  bool on_main_thread = false;
  // Counted separately from `added`, which a second call would merely overwrite.
  int calls = 0;
};

struct AddChild : ::testing::TestWithParam<AddRow> {};

// on_added runs once, on the main thread, after the call has returned, with the outcome; a child
// that was added exists until it is closed.
TEST_P(AddChild, ReportsTheOutcomeOnTheMainThread) {
  const AddRow& row = GetParam();
  auto outcome = std::make_shared<Outcome>();
  // Captures copies of the row and the shared outcome, not references: if on_main gives up after
  // the bound, the queued task can still run later.
  const auto add = [row, outcome] {
    platform::WebViewSpec spec;
    spec.label = row.label;
    platform::add_child_webview(row.window, std::move(spec), row.bounds, [outcome](platform::Result added) {
      // All fields change under one lock, so the waiting test sees either no outcome or a complete
      // one.
      std::lock_guard held(outcome->mutex);
      outcome->added = added.has_value();
      outcome->kind = kind_of(added);
      outcome->on_main_thread = platform::is_main_thread();
      ++outcome->calls;
      outcome->done.notify_all();
    });
    // Looks at the outcome straight after the call has returned. On the main thread, an outcome
    // already present means that on_added ran inside the call. From another thread the main thread
    // may have run it in the meantime, so there the answer proves nothing.
    std::lock_guard held(outcome->mutex);
    return !outcome->added.has_value();  // not inside the call
  };
  bool returned_first = false;
  if (row.from == From::main_thread) {
    // An empty optional means the main thread never ran the call, which is a different failure
    // from on_added running too early.
    const auto ran = on_main(add);
    ASSERT_TRUE(ran);
    returned_first = *ran;
  } else {
    returned_first = add();
  }
  std::unique_lock held(outcome->mutex);
  // The predicate is checked before sleeping, so an outcome that arrived before this wait is not
  // missed.
  ASSERT_TRUE(outcome->done.wait_for(held, bound, [&] { return outcome->added.has_value(); })) << "on_added never ran";
  // The values are copied out so that the lock can be released before the next on_main. Held any
  // longer, it would block a second on_added on the main thread, and the task queued behind it
  // could not run until on_main gave up.
  const bool added = *outcome->added;
  const std::optional<ErrorKind> kind = outcome->kind;
  const bool on_main_thread = outcome->on_main_thread;
  held.unlock();

  // Queued after on_added ran: a second call would have come by now.
  const auto exists_then_closed = on_main([label = row.label, added] {
    // A refused child has nothing to close, but the task still runs, since the count below relies
    // on the main thread having got this far.
    if (!added) return true;
    // The order is the check: the child exists, closes, and is gone afterwards. Closing it also
    // frees the label for the next row that uses it.
    return platform::webview_exists(label) && platform::webview_close(label).has_value() &&
           !platform::webview_exists(label);
  });
  EXPECT_EQ(exists_then_closed, true) << "the added child web view did not exist until it was closed";
  {
    // The lock is taken again because on_added could, wrongly, still be writing from another
    // thread.
    std::lock_guard again(outcome->mutex);
    EXPECT_EQ(outcome->calls, 1);
  }
  EXPECT_TRUE(on_main_thread) << "on_added ran off the main thread";
  // Only here does returned_first say something; for the other thread an early outcome is
  // legitimate.
  if (row.from == From::main_thread) {
    EXPECT_TRUE(returned_first) << "on_added ran inside the call";
  }
  // Both parts must match: a duplicate label refused with not_found instead of invalid_argument is
  // a mismatch. A known difference can excuse only this comparison; the checks on the thread, the
  // number of calls and the child's existence hold for every backend.
  judge(row.name, added == row.expected && kind == row.kind);
}

INSTANTIATE_TEST_SUITE_P(Contract, AddChild, ::testing::ValuesIn(add_rows()),
                         [](const ::testing::TestParamInfo<AddRow>& info) { return info.param.name; });

// ---------------------------------------------------------------- window events

// A second window, shown, without the focus.
bool make_window(std::string_view label) {
  // The label is copied into the task, which may outlive the caller's view if on_main stops
  // waiting. A refused window and a task that did not run in time both come out as false.
  return on_main([label = std::string(label)] {
           platform::WindowSpec spec;
           spec.label = label;
           spec.title = label;
           spec.width = 300;
           spec.height = 200;
           spec.x = 400;
           spec.y = 300;
           spec.decorations = false;
           spec.focused = false;
           return platform::create_window(spec, {}).has_value();
         })
      .value_or(false);
}

TEST(WindowEvents, window_set_size_reports_resized) {
  // Skips before anything is waited for, so a listed backend does not cost the whole bound. It is
  // a macro because GTEST_SKIP returns from the function it stands in, which has to be the test
  // itself.
  QV_SKIP_IF_KNOWN("window_set_size_reports_resized");
  const auto scale = platform::window_scale_factor(main_label);
  ASSERT_TRUE(scale);
  const auto [width, height] = logical_size(main_label);
  // Starts from whole logical units and differs clearly from the present size, so that a real
  // change is needed: 800x600 becomes 840x630.
  const double new_width = std::round(width) + 40, new_height = std::round(height) + 30;
  // Taken before the call, so that the event cannot slip in between, and events of earlier tests
  // are left out.
  const std::size_t from = events().size();
  ASSERT_EQ(on_main([&] { return platform::window_set_size(main_label, new_width, new_height).has_value(); }), true);
  // The first resized may still be an earlier change's: the new size comes with one of them.
  const platform::PhysicalSize wanted{std::uint32_t(std::lround(new_width * *scale)),
                                      std::uint32_t(std::lround(new_height * *scale))};
  std::optional<platform::PhysicalSize> size;
  // After each resized the window's present size is read, and the search goes on behind that event
  // until the size fits or no further event comes. `size` keeps the last reading, so a failure
  // below shows where the window stopped.
  for (auto seen = wait_for_event(main_label, WindowEvent::resized, from); seen;
       seen = wait_for_event(main_label, WindowEvent::resized, *seen + 1)) {
    const auto now = platform::window_inner_size(main_label);
    ASSERT_TRUE(now);
    size = *now;
    if (size->width == wanted.width && size->height == wanted.height) break;
  }
  ASSERT_TRUE(size) << "no resized after window_set_size";
  EXPECT_EQ(size->width, wanted.width);
  EXPECT_EQ(size->height, wanted.height);
}

// The handler's veto keeps the window and its web views.
TEST(WindowEvents, window_request_close_vetoed_keeps_window) {
  QV_SKIP_IF_KNOWN("window_request_close_vetoed_keeps_window");
  const std::size_t from = events().size();
  // Comparing the optional with true fails both for a refused request and for a task that the main
  // thread did not run.
  ASSERT_EQ(on_main([] { return platform::window_request_close(main_label).has_value(); }), true);
  ASSERT_TRUE(wait_for_event(main_label, WindowEvent::close_requested, from));
  // Queued after the request was decided: a closing window would be gone by now.
  EXPECT_EQ(on_main([] {
              return platform::window_exists(main_label) && platform::webview_exists(main_label) &&
                     platform::webview_exists(tab_label);
            }),
            true);
  // Goes through the whole log and not just the part after `from`: the main window must not have
  // been destroyed at any time.
  for (const auto& seen : events()) {
    EXPECT_FALSE(seen.label == main_label && seen.event == WindowEvent::destroyed);
  }
}

// Allowed, the close takes the window and every web view in it, then reports destroyed.
TEST(WindowEvents, window_request_close_allowed_destroys_window) {
  QV_SKIP_IF_KNOWN("window_request_close_allowed_destroys_window");
  const std::string label = "closing";
  ASSERT_TRUE(make_window(label));
  // Shared with the callback, which may run after a failed assertion has left the test. The
  // promise takes one value only, so on_added has to come just once.
  auto outcome = std::make_shared<std::promise<bool>>();
  auto added = outcome->get_future();
  platform::WebViewSpec child;
  child.label = "closing-child";
  platform::add_child_webview(label, std::move(child), {0, 0, 100, 100},
                              [outcome](platform::Result result) { outcome->set_value(result.has_value()); });
  // The child must be in place before the close is requested; otherwise its disappearance would
  // prove nothing.
  ASSERT_EQ(added.wait_for(bound), std::future_status::ready);
  ASSERT_TRUE(added.get());

  // Has to come before the request, because the handler would otherwise veto it and no destroyed
  // would follow.
  allow_close(label);
  const std::size_t from = events().size();
  ASSERT_EQ(on_main([&] { return platform::window_request_close(label).has_value(); }), true);
  const auto requested = wait_for_event(label, WindowEvent::close_requested, from);
  ASSERT_TRUE(requested);
  // Searched from the same index as close_requested, not from behind it, so that the comparison
  // below really tests the order.
  const auto destroyed = wait_for_event(label, WindowEvent::destroyed, from);
  ASSERT_TRUE(destroyed);
  EXPECT_LT(*requested, *destroyed);
  EXPECT_EQ(on_main([&] {
              // Both ways of asking must agree: the existence queries and the list of labels. The
              // window's own web view carries the window's label, so it is covered by `label`.
              const auto labels = platform::webview_labels();
              return !platform::window_exists(label) && !platform::webview_exists(label) &&
                     !platform::webview_exists("closing-child") && std::ranges::count(labels, label) == 0 &&
                     std::ranges::count(labels, "closing-child") == 0;
            }),
            true);
}

// The window manager carries maximise and unmaximise out later: each change comes as
// maximized_changed, after which window_is_maximized answers it.
TEST(WindowEvents, window_maximize_reports_maximized_changed) {
  QV_SKIP_IF_KNOWN("window_maximize_reports_maximized_changed");
  const std::string label = "maximising";
  ASSERT_TRUE(make_window(label));
  // The order matters: unmaximising causes a change only once the window has been maximised.
  for (const bool maximized : {true, false}) {
    SCOPED_TRACE(maximized);
    // A fresh index for each round, or the second round would be satisfied by the first round's
    // maximized_changed.
    const std::size_t from = events().size();
    ASSERT_EQ(on_main([&] {
                return (maximized ? platform::window_maximize(label) : platform::window_unmaximize(label)).has_value();
              }),
              true);
    // The call's success only means the request was accepted, so the state is asked for after the
    // event and not before.
    ASSERT_TRUE(wait_for_event(label, WindowEvent::maximized_changed, from));
    // A failed query is turned into the wrong answer: when true is wanted it yields false, and the
    // comparison fails.
    EXPECT_EQ(on_main([&] { return platform::window_is_maximized(label).value_or(!maximized); }), maximized);
  }
  // Closes the window and waits until it is gone, so that it does not linger into later tests and
  // the label is free if this test is repeated.
  allow_close(label);
  const std::size_t from = events().size();
  ASSERT_EQ(on_main([&] { return platform::window_request_close(label).has_value(); }), true);
  EXPECT_TRUE(wait_for_event(label, WindowEvent::destroyed, from));
}

// window_focus moves the focus: the handler sees it gained by one window and lost by the other.
TEST(WindowEvents, window_focus_reports_focus_changes) {
  QV_SKIP_IF_KNOWN("window_focus_reports_focus_changes");
  const std::string label = "focus";
  ASSERT_TRUE(make_window(label));
  // The window was created without the focus, so a focus_gained from here on comes from the call
  // below.
  std::size_t from = events().size();
  ASSERT_EQ(on_main([&] { return platform::window_focus(label).has_value(); }), true);
  ASSERT_TRUE(wait_for_event(label, WindowEvent::focus_gained, from));
  // Moved forward before the focus goes back, so that only events of this second change count.
  from = events().size();
  ASSERT_EQ(on_main([] { return platform::window_focus(main_label).has_value(); }), true);
  // This and the next wait start from the same index, so gained and lost may arrive in either
  // order.
  EXPECT_TRUE(wait_for_event(main_label, WindowEvent::focus_gained, from));
  EXPECT_TRUE(wait_for_event(label, WindowEvent::focus_lost, from));

  allow_close(label);
  from = events().size();
  ASSERT_EQ(on_main([&] { return platform::window_request_close(label).has_value(); }), true);
  EXPECT_TRUE(wait_for_event(label, WindowEvent::destroyed, from));
}

// ---------------------------------------------------------------- bridge channel

// What a web view's handler was asked about the bridge routes, and how often its page loaded.
struct Bridged {
  std::mutex mutex;
  std::condition_variable changed;
  // In order: the raw text, the frame, whether there was a user gesture, and whether it was asked
  // at the response. The expected tuples at the end of the test use the same order.
  std::vector<std::tuple<std::string, platform::FrameKind, bool, bool>> asked;
  int loads = 0;
};

// A child web view with a channel script takes messages on the bridge channel: only a text
// that is an address with the bridge secret is asked about, as the top frame's navigation to it, and
// whatever the answer, nothing navigates. A frame, a page without the secret, a foreign address or
// an overlong text gets nothing asked.
TEST(BridgeChannel, AsksOnlyAboutAddressesWithTheSecretAndNavigatesNothing) {
  const std::string label = "bridge";
  // Hides the function address() within this test; it is the page's own address, which must still
  // be shown at the end.
  const std::string address = "data:text/html,bridge";
  auto bridged = std::make_shared<Bridged>();
  ASSERT_EQ(on_main([&] {
              platform::WebViewSpec spec;
              spec.label = label;
              spec.url = address;
              spec.init_script = "window.__qvContract = true;";
              spec.channel_script = std::string(contract_channel_script);
              spec.on_navigation = [bridged](const platform::NavigationRequest& request) {
                // Lets the page's own data: address load without recording it, so `asked` holds
                // only https requests such as the messages below.
                if (request.url.scheme != "https") return true;
                std::lock_guard held(bridged->mutex);
                bridged->asked.emplace_back(std::string(request.raw), request.frame, request.user_gesture,
                                            request.at_response);
                bridged->changed.notify_all();
                return true;  // allowed: still no navigation
              };
              spec.on_page_load = [bridged](std::string_view, platform::PageLoadEvent event, std::string_view) {
                // Only a finished load counts, so one page load adds exactly one.
                if (event != platform::PageLoadEvent::finished) return;
                std::lock_guard held(bridged->mutex);
                ++bridged->loads;
                bridged->changed.notify_all();
              };
              // No on_added is passed: the finished page load is the signal the test waits for.
              platform::add_child_webview(main_label, std::move(spec), {0, 40, 200, 100}, {});
            }),
            true);
  // Checks the given condition under the lock, now and after each notification; gives false once
  // the bound has passed.
  const auto wait_for = [&](auto done) {
    std::unique_lock held(bridged->mutex);
    return bridged->changed.wait_for(held, bound, [&] { return done(*bridged); });
  };
  // Nothing may be posted before this, since the event would be lost if the channel script were
  // not yet listening on the page's document.
  ASSERT_TRUE(wait_for([](const Bridged& b) { return b.loads == 1; })) << "the page never loaded";

  // Already has a query, so everything appended below starts with "&".
  const std::string route = "https://quentoriva.example/windows-app/native/window/state/?sourceTab=main";
  const std::string pair = std::string(secret_key) + "=" + std::string(secret);
  const std::string counted = route + "&" + pair;
  // Differs from `counted` only by an extra parameter, so the two accepted messages can be told
  // apart in the recorded list.
  const std::string last = route + "&n=2&" + pair;
  // Four texts that must be ignored come first: no secret, a wrong secret, an overlong text and
  // one that is no address. The padding alone is max_bridge_message characters, so the third
  // exceeds the limit although it carries the right secret. The two valid ones follow, so a text
  // asked about by mistake would stand ahead of them in `asked`.
  for (const std::string& text : {route, route + "&" + std::string(secret_key) + "=anders",
                                  route + "&pad=" + std::string(platform::max_bridge_message, 'a') + "&" + pair,
                                  std::string("kein Ziel ") + pair, counted, last}) {
    post_bridge_message(label, text);
  }
  // At least two, not exactly two: with a wrongly recorded message the wait still ends, and the
  // comparison below shows which one it was.
  ASSERT_TRUE(wait_for([](const Bridged& b) { return b.asked.size() >= 2; })) << "no message was asked about";
  // Queued behind the last message: a navigation it had started would have been asked about by now.
  const auto shown = on_main([&] { return platform::webview_url(label); });
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, address);
  {
    std::lock_guard held(bridged->mutex);
    using Asked = std::tuple<std::string, platform::FrameKind, bool, bool>;
    // Compares the whole list, so an extra, missing or reordered request fails. Although the
    // handler allowed both, neither counts as a user gesture or as asked at the response.
    EXPECT_EQ(bridged->asked, (std::vector<Asked>{{counted, platform::FrameKind::top, false, false},
                                                  {last, platform::FrameKind::top, false, false}}));
    // Still the first load: a navigation or reload that had finished would have raised it to two.
    EXPECT_EQ(bridged->loads, 1);
  }
  EXPECT_EQ(on_main([&] { return platform::webview_close(label).has_value(); }), true);
}

}  // namespace
}  // namespace qv::contract
