// Toasts on every backend: which toasts are refused, and that a chosen action reaches its handler
// once, on a thread of its own, never inside show_toast.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "contract.hpp"
#include "platform/notifications.hpp"
#include "support/wait.hpp"

namespace qv::contract {
namespace {

// Shows toasts and plain notifications on the running backend and checks refusals, answers and
// activations. sample_toast gives a valid toast, which the refusal rows spoil one field at a time.
// The other tests pass callbacks from two recorders: Answer keeps the desktop's reply, Activations
// the chosen arguments with the thread they came on. The tests wait for a toast's answer before
// they activate it, so that the toast is known to be on the desktop. Some tests change how the
// notification service answers, and these are skipped where there is none.
platform::Toast sample_toast(std::string title) {
  platform::Toast toast;
  toast.app_id = "com.quentoriva.windows";
  toast.title = std::move(title);
  toast.body = "Text <b>&</b>";
  toast.subtitle = "Arena";
  toast.open_label = "Öffnen";
  toast.actions = {{"Arena öffnen", "open"}, {"In 15 Min. erinnern", "later"}};
  toast.scenario = platform::ToastScenario::reminder;
  toast.progress = platform::ToastProgress{"Vertragstest", 0.43F, "läuft", "43 %"};
  toast.tag = "quentoriva-push-17";
  return toast;
}

// One way to spoil a valid toast. The row name also becomes the test's name suffix, so it must be
// unique and consist of letters, digits and underscores.
struct ToastRefusal {
  std::string row;
  std::function<void(platform::Toast&)> change;
};

class RefusedToast : public ::testing::TestWithParam<ToastRefusal> {};

TEST_P(RefusedToast, IsAnInvalidArgument) {
  platform::Toast toast = sample_toast("Vertragstest");
  // Other tests need the unchanged sample to be accepted, so a refusal here can only come from
  // this one change.
  GetParam().change(toast);
  const auto shown = platform::show_toast(std::move(toast), [](const std::string&) {});
  judge(GetParam().row, kind_of(shown) == ErrorKind::invalid_argument);
}

// The title of control characters is built with its length, 2: a plain literal would end at the
// NUL and merely repeat the empty-title row. The progress value 1.01 lies just above the limit of
// 1, while the sample's 0.43 is accepted.
INSTANTIATE_TEST_SUITE_P(
    Toasts, RefusedToast,
    ::testing::Values(ToastRefusal{"show_toast_empty_app_id", [](platform::Toast& t) { t.app_id.clear(); }},
                      ToastRefusal{"show_toast_empty_title", [](platform::Toast& t) { t.title.clear(); }},
                      ToastRefusal{"show_toast_empty_label", [](platform::Toast& t) { t.actions[0].label.clear(); }},
                      ToastRefusal{"show_toast_empty_open_label", [](platform::Toast& t) { t.open_label.clear(); }},
                      ToastRefusal{"show_toast_title_only_controls", [](platform::Toast& t) { t.title = std::string("\0\x1b", 2); }},
                      ToastRefusal{"show_toast_default_arguments",
                                   [](platform::Toast& t) { t.actions[1].arguments = "default"; }},
                      ToastRefusal{"show_toast_relative_image",
                                   [](platform::Toast& t) { t.image = platform::ToastImage{"icons/x.png", "x"}; }},
                      ToastRefusal{"show_toast_progress_over_1", [](platform::Toast& t) { t.progress->value = 1.01F; }},
                      ToastRefusal{"show_toast_progress_nan", [](platform::Toast& t) { t.progress->value = static_cast<float>(nan); }}),
    [](const auto& info) { return info.param.row; });

// What the handlers of the toasts of one test were given, and where.
struct Activations {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::thread::id>> seen;

  // The callback keeps a pointer to this object, which must therefore outlive its use. The name
  // tells toasts apart: handler("erster") called with "later" records "erster:later".
  platform::ToastActivated handler(std::string name) {
    return [this, name = std::move(name)](const std::string& arguments) {
      {
        std::lock_guard held(mutex);
        seen.emplace_back(name + ":" + arguments, std::this_thread::get_id());
      }
      changed.notify_all();
    };
  }
  // Reaching more than `count` also ends the wait; a surplus activation shows up when the test
  // compares names().
  bool wait_for(std::size_t count) {
    std::unique_lock held(mutex);
    return changed.wait_for(held, bound, [&] { return seen.size() >= count; });
  }
  std::vector<std::string> names() {
    std::lock_guard held(mutex);
    std::vector<std::string> all;
    for (const auto& [name, thread] : seen) all.push_back(name);
    return all;
  }
};

// What the desktop answered to one notification or toast, awaited by the test.
struct Answer {
  std::mutex mutex;
  std::condition_variable changed;
  // Empty until the desktop answers, then a success or an error. That is why the tests check
  // `taken && *taken`: first that an answer came, then that it was a success.
  std::optional<platform::Result> result;

  platform::NotificationDone done() {
    return [this](platform::Result answered) {
      {
        std::lock_guard held(mutex);
        result = std::move(answered);
      }
      changed.notify_all();
    };
  }
  bool came() {
    std::lock_guard held(mutex);
    return result.has_value();
  }
  // Empty after the bound means that no answer came at all, which is different from an answer that
  // carries a time-out error.
  std::optional<platform::Result> wait() {
    std::unique_lock held(mutex);
    changed.wait_for(held, bound, [&] { return result.has_value(); });
    return result;
  }
};

TEST(Toasts, show_toast_activation_runs_once_on_a_thread_of_its_own) {
  Activations activations;
  // The thread on which on_main runs its work, kept to check below that no handler ran there.
  const auto main_thread = on_main([] { return std::this_thread::get_id(); });
  ASSERT_TRUE(main_thread);

  Answer first;
  ASSERT_TRUE(platform::show_toast(sample_toast("Erster"), activations.handler("erster"), first.done()));
  EXPECT_TRUE(activations.names().empty()) << "activated inside show_toast";
  const auto taken = first.wait();
  ASSERT_TRUE(taken && *taken);
  activate_last_toast("later");
  ASSERT_TRUE(activations.wait_for(1));
  // Were this heard, "erster:open" would stand in the list and the comparison of names below would
  // fail.
  activate_last_toast("open");  // already activated: nothing

  Answer second;
  // The first toast was shown from the test thread; this one goes through on_main, so both kinds
  // of caller are covered.
  const auto shown = on_main(
      [&] { return platform::show_toast(sample_toast("Zweiter"), activations.handler("zweiter"), second.done()); });
  ASSERT_TRUE(shown && *shown);
  const auto taken_too = second.wait();
  ASSERT_TRUE(taken_too && *taken_too);
  activate_last_toast("");
  ASSERT_TRUE(activations.wait_for(2));

  // Activations arrive in order, so the second one's is the last that can come.
  EXPECT_EQ(activations.names(), (std::vector<std::string>{"erster:later", "zweiter:"}));
  {
    std::lock_guard held(activations.mutex);
    for (const auto& [name, thread] : activations.seen) {
      EXPECT_NE(thread, std::this_thread::get_id()) << name;
      EXPECT_NE(thread, *main_thread) << name;
    }
  }
  // Handled toasts leave the screen: the service is asked to close each once.
  if (has_notification_service()) {
    // Waiting for two calls and then comparing the exact number also catches a toast that was
    // closed twice.
    ASSERT_TRUE(wait_for_notification_calls("CloseNotification", 2));
    EXPECT_EQ(closed_notifications().size(), 2u);
  }
}

// Shows plain notifications until the desktop takes one; false when none is taken within the bound.
bool a_notification_is_taken() {
  bool refused = false;
  const bool taken = qv::test::eventually(
      "a notification taken by the desktop",
      [&] {
        Answer answer;
        refused = !platform::show_notification("Wieder da", "Text", answer.done());
        // A direct refusal will not be cured by repeating, so true ends the polling here and
        // `refused` turns the outcome into false.
        if (refused) return true;
        const auto result = answer.wait();
        return result && *result;
      },
      bound, 50ms);
  return taken && !refused;
}

TEST(Notifications, show_notification_text_is_cleaned_and_cut) {
  struct Case {
    std::string row, text, cleaned;
    std::size_t limit;
  };
  const std::string long_umlauts(200, 'x');
  // Limits count bytes. In the cut row each letter takes two bytes: with limit 3 the second would
  // end at byte 4, so only the first stays, followed by the three-byte ellipsis, which the limit
  // does not include. Of the escape sequence only the ESC byte goes; its printable rest "[31m"
  // stays. Literals such as "\x85" "b" are split because a hex escape would otherwise swallow the
  // b.
  const std::vector<Case> cases{
      {"nul_and_controls_removed", std::string("A\0B\x01\x1b[31mC\x7f\rD", 13), "AB[31mCD", 100},
      {"line_feed_and_tab_kept", "Zeile 1\n\tZeile 2", "Zeile 1\n\tZeile 2", 100},
      {"c1_control_removed", "a\xc2\x85" "b", "ab", 100},
      {"ill_formed_utf8_repaired", "a\xff" "b", "a\xef\xbf\xbd" "b", 100},
      {"cut_on_a_character_boundary", "\xc3\xa4\xc3\xb6\xc3\xbc", "\xc3\xa4\xe2\x80\xa6", 3},
      {"short_enough_kept", "\xc3\xa4\xc3\xb6", "\xc3\xa4\xc3\xb6", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::notification_text(c.text, c.limit), c.cleaned) << c.row;
  // The 3 is the room for the ellipsis appended after the cut.
  EXPECT_LE(platform::notification_text(std::string(1 << 20, 'x'), platform::notification_summary_limit).size(),
            platform::notification_summary_limit + 3);
}

TEST(Notifications, show_notification_gives_the_service_s_answer) {
  Answer answer;
  // The length 12 keeps the NUL and the words after it in the text; such a text must still be
  // accepted.
  ASSERT_TRUE(platform::show_notification("Vertragstest", std::string("Text\0mit NUL", 12), answer.done()));
  const auto result = answer.wait();
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
}

// A service that holds its name and never answers costs one time-out: the callers never wait for
// it, the answer is a time-out, and until another process owns the name nothing more is sent to it.
TEST(Notifications, a_silent_service_holds_no_caller_and_costs_one_time_out) {
  if (!has_notification_service()) GTEST_SKIP() << "this desktop has no notification service";
  set_notification_service_answers(ServiceAnswers::never);
  const std::size_t notified = notification_calls("Notify");
  Answer toast, plain;
  Activations activations;
  const auto sent = on_main([&] {
    const bool both = platform::show_toast(sample_toast("Still"), activations.handler("still"), toast.done()) &&
                      platform::show_notification("Still", "Text", plain.done());
    // Evaluated right after both calls return: an answer already present would mean that a call
    // had waited for the service.
    return both && !toast.came() && !plain.came();
  });
  ASSERT_TRUE(sent);
  EXPECT_TRUE(*sent) << "the main thread waited for the silent service";
  for (Answer* answer : {&toast, &plain}) {
    const auto result = answer->wait();
    ASSERT_TRUE(result) << "no answer after a time-out";
    EXPECT_EQ(kind_of(*result), ErrorKind::timeout);
  }
  // Both methods are summed, so that a new attempt which only got as far as asking for the
  // capabilities is noticed too.
  const std::size_t calls = notification_calls("Notify") + notification_calls("GetCapabilities");
  Answer later;
  ASSERT_TRUE(platform::show_notification("Später", "Text", later.done()));
  const auto result = later.wait();
  ASSERT_TRUE(result);
  EXPECT_EQ(kind_of(*result), ErrorKind::timeout);
  EXPECT_EQ(notification_calls("Notify") + notification_calls("GetCapabilities"), calls)
      << "a call went to the silent service again";
  EXPECT_GE(notification_calls("Notify"), notified);

  // Another owner of the name is asked again.
  replace_notification_service();
  EXPECT_TRUE(a_notification_is_taken());
}

// Toasts awaiting their activation are bounded: past the limit the oldest is closed on the desktop
// as its handler goes, and every toast still on screen is heard.
TEST(Toasts, show_toast_past_the_pending_limit_closes_the_oldest) {
  const std::size_t limit = platform::pending_toasts_limit;
  Activations activations;
  // `<=` shows limit + 1 toasts, named "0" up to the limit, which is exactly one too many.
  for (std::size_t i = 0; i <= limit; ++i) {
    Answer answer;
    ASSERT_TRUE(platform::show_toast(sample_toast("Viele"), activations.handler(std::to_string(i)), answer.done()));
    const auto result = answer.wait();
    ASSERT_TRUE(result && *result) << i;
  }
  // The index counts back from the newest toast: 0 is the last one shown, `limit` is toast "0" and
  // `limit - 1` is toast "1". Hence the expected names start with "1:later".
  EXPECT_TRUE(toast_closed_on_desktop(limit)) << "the oldest stays on screen without a handler";
  activate_earlier_toast(limit, "open");   // the oldest: closed
  activate_earlier_toast(limit - 1, "later");
  activate_earlier_toast(0, "");
  ASSERT_TRUE(activations.wait_for(2));
  // Activations arrive in order: had the oldest been heard, it would be there first.
  EXPECT_EQ(activations.names(), (std::vector<std::string>{"1:later", std::to_string(limit) + ":"}));
}

TEST(Notifications, a_slow_service_answers_through_the_callback) {
  if (!has_notification_service()) GTEST_SKIP() << "this desktop has no notification service";
  set_notification_service_answers(ServiceAnswers::slow);
  Activations activations;
  Answer toast;
  ASSERT_TRUE(platform::show_toast(sample_toast("Langsam"), activations.handler("langsam"), toast.done()));
  const auto result = toast.wait();
  // Set back before the result is asserted, since a failed ASSERT leaves the test and later tests
  // would meet a slow service.
  set_notification_service_answers(ServiceAnswers::at_once);
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  activate_last_toast("open");
  ASSERT_TRUE(activations.wait_for(1));
  EXPECT_EQ(activations.names(), std::vector<std::string>{"langsam:open"});
}

}  // namespace
}  // namespace qv::contract
