// Toasts on every backend: which toasts are refused, and that a chosen action reaches its handler
// once, on a thread of its own, never inside show_toast.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "contract.hpp"

namespace qv::contract {
namespace {

platform::Toast sample_toast(std::string title) {
  platform::Toast toast;
  toast.app_id = "com.quentoriva.windows";
  toast.title = std::move(title);
  toast.body = "Text <b>&</b>";
  toast.subtitle = "Arena";
  toast.actions = {{"Arena öffnen", "open"}, {"In 15 Min. erinnern", "later"}};
  toast.stays = true;
  toast.progress_percent = 43;
  toast.tag = "quentoriva-push-17";
  toast.xml = "<toast/>";
  return toast;
}

struct ToastRefusal {
  std::string row;
  std::function<void(platform::Toast&)> change;
};

class RefusedToast : public ::testing::TestWithParam<ToastRefusal> {};

TEST_P(RefusedToast, IsAnInvalidArgument) {
  platform::Toast toast = sample_toast("Vertragstest");
  GetParam().change(toast);
  const auto shown = platform::show_toast(std::move(toast), [](const std::string&) {});
  judge(GetParam().row, kind_of(shown) == ErrorKind::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(
    Toasts, RefusedToast,
    ::testing::Values(ToastRefusal{"show_toast_empty_app_id", [](platform::Toast& t) { t.app_id.clear(); }},
                      ToastRefusal{"show_toast_empty_title", [](platform::Toast& t) { t.title.clear(); }},
                      ToastRefusal{"show_toast_empty_label", [](platform::Toast& t) { t.actions[0].label.clear(); }},
                      ToastRefusal{"show_toast_default_arguments",
                                   [](platform::Toast& t) { t.actions[1].arguments = "default"; }},
                      ToastRefusal{"show_toast_relative_image", [](platform::Toast& t) { t.image = "icons/x.png"; }},
                      ToastRefusal{"show_toast_progress_over_100", [](platform::Toast& t) { t.progress_percent = 101; }}),
    [](const auto& info) { return info.param.row; });

// What the handlers of the toasts of one test were given, and where.
struct Activations {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::thread::id>> seen;

  platform::ToastActivated handler(std::string name) {
    return [this, name = std::move(name)](const std::string& arguments) {
      {
        std::lock_guard held(mutex);
        seen.emplace_back(name + ":" + arguments, std::this_thread::get_id());
      }
      changed.notify_all();
    };
  }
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

TEST(Toasts, show_toast_activation_runs_once_on_a_thread_of_its_own) {
  Activations activations;
  const auto main_thread = on_main([] { return std::this_thread::get_id(); });
  ASSERT_TRUE(main_thread);

  ASSERT_TRUE(platform::show_toast(sample_toast("Erster"), activations.handler("erster")));
  EXPECT_TRUE(activations.names().empty()) << "activated inside show_toast";
  activate_last_toast("later");
  ASSERT_TRUE(activations.wait_for(1));
  activate_last_toast("open");  // already activated: nothing

  const auto shown = on_main([&] { return platform::show_toast(sample_toast("Zweiter"), activations.handler("zweiter")); });
  ASSERT_TRUE(shown && *shown);
  activate_last_toast("");
  ASSERT_TRUE(activations.wait_for(2));

  // Activations arrive in order, so the second one's is the last that can come.
  EXPECT_EQ(activations.names(), (std::vector<std::string>{"erster:later", "zweiter:"}));
  std::lock_guard held(activations.mutex);
  for (const auto& [name, thread] : activations.seen) {
    EXPECT_NE(thread, std::this_thread::get_id()) << name;
    EXPECT_NE(thread, *main_thread) << name;
  }
}

}  // namespace
}  // namespace qv::contract
