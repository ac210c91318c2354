// One application for the whole test program: the process's main thread runs the event loop with the
// window "main" and the child web view "tab"; the tests run on a thread of their own once both pages
// have loaded, then end the loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "contract.hpp"
#include "platform/event_loop.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "support/files.hpp"

namespace qv::contract {
namespace {

// Collects what the backend reports about windows and pages, so that tests on another thread can
// wait for it. main registers on_window_event, creates the window and its child view, then runs
// the loop while a second thread waits for both pages and runs the tests. The window handler and
// the page-load callbacks write to one shared Seen under its mutex, and each of these writes wakes
// the waiting threads. Tests read it through events and wait_for_event, and permit a close with
// allow_close.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<SeenEvent> events;
  std::set<std::string, std::less<>> may_close;
  std::set<std::string, std::less<>> loaded;
};

// Built on first use; the language makes that initialisation thread-safe, so whichever thread
// comes first, all get the same instance.
Seen& seen() {
  static Seen instance;
  return instance;
}

bool on_window_event(std::string_view label, platform::WindowEvent event) {
  Seen& s = seen();
  std::lock_guard held(s.mutex);
  s.events.push_back({std::string(label), event});
  s.changed.notify_all();
  // A close request yields true only once allow_close has named the label; other events yield
  // true.
  return event != platform::WindowEvent::close_requested || s.may_close.contains(label);
}

platform::WebViewSpec page(std::string_view label, std::string_view address) {
  platform::WebViewSpec spec;
  spec.label = std::string(label);
  spec.url = std::string(address);
  spec.on_page_load = [](std::string_view webview, platform::PageLoadEvent event, std::string_view) {
    if (event != platform::PageLoadEvent::finished) return;
    Seen& s = seen();
    std::lock_guard held(s.mutex);
    s.loaded.emplace(webview);
    s.changed.notify_all();
  };
  return spec;
}

bool wait_for_pages() {
  Seen& s = seen();
  std::unique_lock held(s.mutex);
  return s.changed.wait_for(held, bound, [&] { return s.loaded.contains(main_label) && s.loaded.contains(tab_label); });
}

}  // namespace

std::vector<SeenEvent> events() {
  std::lock_guard held(seen().mutex);
  // The copy is made before the lock is released, so the caller can walk it while new events come
  // in.
  return seen().events;
}

std::optional<std::size_t> wait_for_event(std::string_view label, platform::WindowEvent event, std::size_t from) {
  Seen& s = seen();
  std::unique_lock held(s.mutex);
  std::optional<std::size_t> found;
  s.changed.wait_for(held, bound, [&] {
    // Each wake-up scans again from `from`, so an event recorded before the call counts too.
    // Passing the last found index plus one looks for the next occurrence.
    for (std::size_t i = from; i < s.events.size(); ++i) {
      if (s.events[i].label == label && s.events[i].event == event) {
        found = i;
        return true;
      }
    }
    return false;
  });
  return found;
}

void allow_close(std::string_view label) {
  std::lock_guard held(seen().mutex);
  seen().may_close.emplace(label);
}

}  // namespace qv::contract

int main(int argc, char** argv) {
  namespace contract = qv::contract;
  namespace platform = qv::platform;
  testing::InitGoogleTest(&argc, argv);
  // Listing needs no desktop, so it ends before any backend, window or thread exists.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  qv::test::TempDir folder;
  contract::prepare_backend(folder.path);
  if (auto started = platform::init_app(); !started) {
    std::fprintf(stderr, "init_app: %s\n", started.error().message.c_str());
    return 1;
  }
  platform::set_window_event_handler(contract::on_window_event);
  platform::set_bridge_secret(contract::secret_key, contract::secret);
  platform::WindowSpec window;
  window.label = std::string(contract::main_label);
  window.title = "Vertragstest";
  window.decorations = false;
  if (auto created = platform::create_window(window, contract::page(contract::main_label, contract::main_address));
      !created) {
    std::fprintf(stderr, "create_window: %s\n", created.error().message.c_str());
    return 1;
  }
  platform::add_child_webview(contract::main_label, contract::page(contract::tab_label, contract::tab_address),
                              {0, 40, 400, 300}, [](platform::Result added) {
                                if (!added) std::fprintf(stderr, "add_child_webview: %s\n", added.error().message.c_str());
                              });

  // Stays 1 when the pages do not load, so the process fails even though exit_app is given 0.
  int result = 1;
  std::thread tests([&] {
    if (contract::wait_for_pages()) {
      result = RUN_ALL_TESTS();
    } else {
      std::fprintf(stderr, "The pages of \"main\" and \"tab\" did not finish loading.\n");
    }
    platform::exit_app(0);
  });
  const int code = platform::run_event_loop();
  // The join must come before result is read, because the test thread writes it without a lock.
  tests.join();
  return result != 0 ? result : code;
}
