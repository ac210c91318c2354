// The GTK backend's windows, child web views and dialogs in this process under Xvfb, against the
// stand-in: a driver thread works the desktop while the test thread runs the event loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.hpp"
#include "config/app_config.hpp"
#include "platform/desktop_entry_linux.hpp"
#include "e2e/gtk_stand_in.hpp"
#include "platform/gtk/test_options.hpp"
#include "platform/dialogs.hpp"
#include "platform/event_loop.hpp"
#include "platform/webviews.hpp"
#include "platform/windows.hpp"
#include "service/standin/standin.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

namespace platform = qv::platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string service = "https://" + std::string(qv::build::service_host);

// Runs `task` on the main thread and waits for it.
template <class F>
auto on_main(F task) -> decltype(task()) {
  using T = decltype(task());
  auto promise = std::make_shared<std::promise<T>>();
  auto result = promise->get_future();
  EXPECT_TRUE(platform::run_on_main([promise, task]() mutable {
    if constexpr (std::is_void_v<T>) {
      task();
      promise->set_value();
    } else {
      promise->set_value(task());
    }
  }));
  return result.get();
}

std::optional<qv::test::Report> wait_for(const qv::test::StandIn& standin, const std::string& event,
                                         const std::string& search, std::chrono::milliseconds timeout) {
  return qv::test::eventually(
      "a report \"" + event + "\" of " + search,
      [&]() -> std::optional<qv::test::Report> {
        for (const auto& report : standin.reports()) {
          if (report.at("event") == event && report.contains("search") && report.at("search") == search) return report;
        }
        return std::nullopt;
      },
      timeout, 20ms);
}

// Threads of this process with the given name.
std::size_t threads_named(std::string_view name) {
  std::size_t found = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++found;
  }
  return found;
}

// The child widgets of the window's overlay after the main web view: where the children lie.
std::vector<GtkAllocation> child_allocations() {
  std::vector<GtkAllocation> found;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(w->data));
    if (!overlay || !GTK_IS_OVERLAY(overlay)) continue;
    GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
    for (GList* c = children; c; c = c->next) {
      if (c->data == gtk_bin_get_child(GTK_BIN(overlay))) continue;
      // Overlay children have windows of their own: their place is read relative to the overlay.
      GtkAllocation allocation{};
      gtk_widget_get_allocation(GTK_WIDGET(c->data), &allocation);
      gtk_widget_translate_coordinates(GTK_WIDGET(c->data), overlay, 0, 0, &allocation.x, &allocation.y);
      found.push_back(allocation);
    }
    g_list_free(children);
  }
  g_list_free(windows);
  return found;
}

GtkDialog* open_dialog() {
  GtkDialog* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_DIALOG(w->data);
  }
  g_list_free(windows);
  return found;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0 : values[values.size() / 2];
}

struct Seen {
  std::mutex mutex;
  std::vector<std::pair<std::string, platform::WindowEvent>> events;
  bool allow_close = false;
};

TEST(GtkDesktop, ChildWebViewsWindowOperationsAndDialogs) {
  qv::test::TempDir dir;
  qv::test::StandIn standin(dir.path);
  qv::test::use_stand_in(dir.path, standin);
  ASSERT_TRUE(platform::init_app(qv::desktop_product()));

  Seen seen;
  platform::set_window_event_handler([&](std::string_view label, platform::WindowEvent event) {
    std::lock_guard held(seen.mutex);
    seen.events.emplace_back(std::string(label), event);
    return event != platform::WindowEvent::close_requested || seen.allow_close;
  });
  const auto saw = [&](std::string_view label, platform::WindowEvent event) {
    std::lock_guard held(seen.mutex);
    return std::ranges::count(seen.events, std::pair<std::string, platform::WindowEvent>(label, event)) > 0;
  };

  platform::WindowSpec window;
  window.label = "main";
  window.title = "QuenToriva";
  window.width = 800;
  window.height = 600;
  window.decorations = false;
  platform::WebViewSpec main_view;
  main_view.url = service + "/plain?main";
  std::vector<std::string> asked;  // main web view, main thread
  main_view.on_navigation = [&](const platform::NavigationRequest& request) {
    asked.emplace_back(request.raw);
    return request.url.scheme != "file";
  };
  ASSERT_TRUE(platform::create_window(window, std::move(main_view)));

  std::vector<double> to_added, to_loaded;
  const auto drive = [&] {
    ASSERT_TRUE(wait_for(standin, "plain-loaded", "?main", 30s));

    // Sizes from another thread go through the main thread; on it they answer at once.
    const auto size = platform::window_inner_size("main");
    ASSERT_TRUE(size) << size.error().message;
    EXPECT_EQ(size->width, 800u);
    EXPECT_EQ(size->height, 600u);
    EXPECT_EQ(platform::window_scale_factor("main"), 1.0);
    EXPECT_EQ(on_main([] { return platform::window_inner_size("main"); })->width, 800u);
    EXPECT_FALSE(platform::window_inner_size("nowhere"));

    // Children: created on the main thread, reported right there, loaded with their script.
    for (int run = 0; run < 7; ++run) {
      const std::string label = "child-" + std::to_string(run);
      const std::string search = "?child=" + std::to_string(run);
      auto added = std::make_shared<std::promise<std::pair<bool, bool>>>();
      auto loaded = std::make_shared<std::promise<void>>();
      auto loaded_once = std::make_shared<std::once_flag>();
      platform::WebViewSpec child;
      child.label = label;
      child.url = service + "/plain" + search;
      child.init_script = "window.__qvInit = 'child';";
      child.on_page_load = [loaded, loaded_once](std::string_view, platform::PageLoadEvent event, std::string_view) {
        if (event == platform::PageLoadEvent::finished) std::call_once(*loaded_once, [&] { loaded->set_value(); });
      };
      auto added_at = added->get_future();
      auto loaded_at = loaded->get_future();
      const auto start = Clock::now();
      platform::add_child_webview("main", std::move(child), {0, 46, 400, 300}, [added](platform::Result result) {
        added->set_value({result.has_value(), platform::is_main_thread()});
      });
      ASSERT_EQ(added_at.wait_for(10s), std::future_status::ready);
      const auto [ok, on_main_thread] = added_at.get();
      to_added.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      EXPECT_TRUE(ok);
      EXPECT_TRUE(on_main_thread);
      ASSERT_EQ(loaded_at.wait_for(20s), std::future_status::ready);
      to_loaded.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

      const auto report = wait_for(standin, "plain-loaded", search, 10s);
      ASSERT_TRUE(report);
      EXPECT_EQ(report->at("width"), "400");
      EXPECT_EQ(report->at("height"), "300");
      EXPECT_EQ(report->at("init"), "child");
      if (run + 1 < 7) {
        EXPECT_TRUE(on_main([label] { return platform::webview_close(label); }));
      }
    }
    std::printf("child web view: add_child_webview to on_added %.1f ms, to first load finished %.1f ms (median of %zu)\n",
                median(to_added), median(to_loaded), to_added.size());

    // The child lies at its position over the main web view and follows new bounds.
    const auto labels = on_main([] { return platform::webview_labels(); });
    EXPECT_EQ(std::ranges::count(labels, "main"), 1);
    EXPECT_EQ(std::ranges::count(labels, "child-6"), 1);
    EXPECT_EQ(std::ranges::count(labels, "child-0"), 0);
    auto placed = on_main([] { return child_allocations(); });
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].x, 0);
    EXPECT_EQ(placed[0].y, 46);
    EXPECT_EQ(placed[0].width, 400);
    EXPECT_EQ(placed[0].height, 300);
    on_main([] {
      EXPECT_TRUE(platform::webview_set_position("child-6", 20, 60));
      EXPECT_TRUE(platform::webview_set_size("child-6", 500, 200));
    });
    EXPECT_TRUE(qv::test::eventually(
        "the child placed",
        [&] {
          placed = on_main([] { return child_allocations(); });
          return placed.size() == 1 && placed[0].x == 20 && placed[0].y == 60 && placed[0].width == 500 &&
                 placed[0].height == 200;
        },
        5s))
        << placed[0].x << "," << placed[0].y << " " << placed[0].width << "x" << placed[0].height;
    // The page learns its new size a moment later, from the engine's own process.
    // Asked again at each try: the page may not have its new size yet when asked.
    EXPECT_TRUE(qv::test::eventually(
        "the child page's new size",
        [&] {
          on_main([] { EXPECT_TRUE(platform::evaluate_script("child-6", "reportSize('resized')")); });
          for (const auto& report : standin.reports()) {
            if (report.at("event") == "resized" && report.at("width") == "500" && report.at("height") == "200") {
              return true;
            }
          }
          return false;
        },
        qv::test::generous_wait, 100ms));

    // Failures reach on_added too; a window's own web view is no child.
    const auto add_result = [](std::string window, std::string label) {
      auto outcome = std::make_shared<std::promise<platform::Result>>();
      auto result = outcome->get_future();
      platform::WebViewSpec spec;
      spec.label = std::move(label);
      platform::add_child_webview(window, std::move(spec), {0, 0, 10, 10},
                                  [outcome](platform::Result r) { outcome->set_value(std::move(r)); });
      return result.get();
    };
    EXPECT_FALSE(add_result("main", "child-6"));
    EXPECT_FALSE(add_result("main", "main"));
    EXPECT_FALSE(add_result("nowhere", "child-x"));
    EXPECT_FALSE(on_main([] { return platform::webview_close("main"); }));

    // The window: a new size is reported as resized and read back; a close request asks the handler,
    // which keeps it.
    on_main([] { EXPECT_TRUE(platform::window_set_size("main", 900, 700)); });
    EXPECT_TRUE(qv::test::eventually("the resized event", [&] { return saw("main", platform::WindowEvent::resized); }));
    EXPECT_EQ(platform::window_inner_size("main")->width, 900u);
    EXPECT_EQ(platform::window_inner_size("main")->height, 700u);
    on_main([] { EXPECT_TRUE(platform::window_request_close("main")); });
    EXPECT_TRUE(qv::test::eventually("the close request", [&] { return saw("main", platform::WindowEvent::close_requested); }));
    EXPECT_TRUE(on_main([] { return platform::window_exists("main"); }));
    EXPECT_FALSE(on_main([] { return platform::window_start_dragging("main"); }));  // no button is down

    // Dialogs: the chosen button, then a dismissed dialog, each answered once on a worker thread.
    struct Answer {
      platform::DialogAnswer answer;
      bool on_main_thread = true;
    };
    for (const int response : {1, int(GTK_RESPONSE_DELETE_EVENT)}) {
      auto answered = std::make_shared<std::promise<Answer>>();
      auto count = std::make_shared<std::atomic<int>>(0);
      auto answer = answered->get_future();
      on_main([&] {
        platform::MessageDialog dialog{"Titel", "Nachricht", {"Eins", "Zwei"}, "main"};
        EXPECT_TRUE(platform::show_message_dialog(dialog, [answered, count](platform::DialogAnswer a) {
          if (count->fetch_add(1) == 0) answered->set_value({a, platform::is_main_thread()});
        }));
      });
      on_main([response] {
        GtkDialog* dialog = open_dialog();
        ASSERT_NE(dialog, nullptr);
        gtk_dialog_response(dialog, response);
      });
      ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
      const Answer got = answer.get();
      EXPECT_FALSE(got.on_main_thread);
      if (response == 1) {
        EXPECT_EQ(got.answer.kind, platform::DialogAnswer::Kind::button);
        EXPECT_EQ(got.answer.label, "Zwei");
      } else {
        EXPECT_EQ(got.answer.kind, platform::DialogAnswer::Kind::cancel);
      }
      // Every answer is handed to a thread of its own before the response returns: once those have
      // ended, every answer there was has been given.
      EXPECT_TRUE(qv::test::eventually("the answer threads to end", [] { return threads_named("dialog-answer") == 0; }));
      EXPECT_EQ(count->load(), 1);
    }
    EXPECT_FALSE(on_main([] { return platform::show_message_dialog({"T", "M", {}, "nowhere"}, nullptr); }));

    // A message narrower than its row of buttons (the close dialog's shape) fills the message area:
    // nothing is left blank beside it.
    {
      on_main([] {
        EXPECT_TRUE(platform::show_message_dialog(
            {"QuenToriva schließen",
             "Möchtest du nur das Fenster schließen oder QuenToriva vollständig beenden?\n\n"
             "Die Auswahl wird dauerhaft gespeichert und kann jederzeit unter Einstellungen → System geändert werden.",
             {"Im Hintergrund weiterlaufen", "QuenToriva vollständig beenden", "Abbrechen"},
             "main"},
            nullptr));
      });
      // Each shown label of the message area as {x, width}, after the area itself; empty until laid out.
      const auto message_layout = [] {
        return on_main([] {
          std::vector<std::pair<int, int>> layout;
          GtkDialog* dialog = open_dialog();
          if (!dialog || !GTK_IS_MESSAGE_DIALOG(dialog)) return layout;
          GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
          if (!gtk_widget_get_mapped(area) || gtk_widget_get_allocated_width(area) <= 1) return layout;
          GtkAllocation box{};
          gtk_widget_get_allocation(area, &box);
          layout.emplace_back(box.x, box.width);
          GList* children = gtk_container_get_children(GTK_CONTAINER(area));
          for (GList* c = children; c; c = c->next) {
            if (!GTK_IS_LABEL(c->data) || !gtk_widget_get_visible(GTK_WIDGET(c->data))) continue;
            GtkAllocation label{};
            gtk_widget_get_allocation(GTK_WIDGET(c->data), &label);
            layout.emplace_back(label.x, label.width);
          }
          g_list_free(children);
          return layout;
        });
      };
      std::vector<std::pair<int, int>> layout;
      EXPECT_TRUE(qv::test::eventually("the dialog's layout", [&] { return (layout = message_layout()).size() > 1; }));
      for (std::size_t i = 1; i < layout.size(); ++i) EXPECT_EQ(layout[i], layout[0]) << "label " << i;
      on_main([] {
        GtkDialog* dialog = open_dialog();
        ASSERT_NE(dialog, nullptr);
        gtk_dialog_response(dialog, GTK_RESPONSE_DELETE_EVENT);
      });
    }

    // Progress goes out as the launcher-entry signal on the session bus.
    struct Progress {
      std::mutex mutex;
      std::vector<std::string> seen;
    };
    auto progress = std::make_shared<Progress>();
    // A listener of its own on the bus, as a dock would be.
    GDBusConnection* bus = nullptr;
    const guint subscription = on_main([&] {
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      if (!address) return 0u;
      bus = g_dbus_connection_new_for_address_sync(
          address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
      if (!bus) return 0u;
      const guint id = g_dbus_connection_signal_subscribe(
          bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
             gpointer data) {
            gchar* text = g_variant_print(parameters, FALSE);
            auto& seen = *static_cast<Progress*>(data);
            std::lock_guard held(seen.mutex);
            seen.seen.emplace_back(text);
            g_free(text);
          },
          progress.get(), nullptr);
      // The match rule is in place before anything is sent.
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer",
                                  "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      return id;
    });
    ASSERT_NE(subscription, 0u);
    on_main([] {
      EXPECT_TRUE(platform::window_set_progress("main", platform::ProgressStatus::normal, 42));
      EXPECT_TRUE(platform::window_set_progress("main", platform::ProgressStatus::none, std::nullopt));
      EXPECT_FALSE(platform::window_set_progress("nowhere", platform::ProgressStatus::normal, 1));
    });
    const std::vector<std::string> expected_progress{
        "('application://" + std::string(qv::build::app_identifier) +
            ".desktop', {'progress': <0.41999999999999998>, 'progress-visible': <true>})",
        "('application://" + std::string(qv::build::app_identifier) +
            ".desktop', {'progress': <0.0>, 'progress-visible': <false>})"};
    EXPECT_TRUE(qv::test::eventually("two progress signals", [&] {
      std::lock_guard held(progress->mutex);
      return progress->seen.size() >= 2;
    }));
    {
      std::lock_guard held(progress->mutex);
      EXPECT_EQ(progress->seen, expected_progress);
    }
    on_main([&] {
      g_dbus_connection_signal_unsubscribe(bus, subscription);
      g_object_unref(bus);
    });

    // A file dropped on the window is a navigation like any other: decided, and here refused.
    const std::filesystem::path file = dir.path / "abgelegt.html";
    qv::test::write_file(file, "<title>lokal</title>");
    // The engine now and then takes a drop without acting on it: a few tries.
    std::string drags;
    bool decided = false;
    for (int attempt = 0; attempt < 3 && !decided; ++attempt) {
      const auto dropped = qv::test::run_process({QV_E2E_DROP, file.string(), "600", "500"});
      EXPECT_EQ(dropped.exit_code, 0) << dropped.err;
      drags += dropped.err;
      decided = qv::test::eventually(
          "the drop's navigation decision",
          [&] { return on_main([&] { return std::ranges::count(asked, "file://" + file.string()) > 0; }); }, 3s);
    }
    EXPECT_TRUE(decided) << drags;
    // The main page still answers once the engine has dealt with the drop.
    on_main([] { EXPECT_TRUE(platform::evaluate_script("main", "reportSize('after-drop')")); });
    EXPECT_TRUE(wait_for(standin, "after-drop", "?main", 30s));
    EXPECT_EQ(on_main([] { return platform::webview_url("main"); }), service + "/plain?main");

    // Allowed, the close request destroys the window with its children.
    {
      std::lock_guard held(seen.mutex);
      seen.allow_close = true;
    }
    on_main([] { EXPECT_TRUE(platform::window_request_close("main")); });
    EXPECT_TRUE(qv::test::eventually("the window destroyed", [&] { return saw("main", platform::WindowEvent::destroyed); }));
    EXPECT_TRUE(on_main([] { return platform::webview_labels(); }).empty());
  };
  std::thread driver([&] {
    drive();
    platform::exit_app(0);
  });
  const int code = platform::run_event_loop();
  driver.join();
  EXPECT_EQ(code, 0);
}

// GLib reads our Exec lines as we meant them (its key file reader and its argument splitter).
TEST(GtkDesktop, GLibReadsTheExecLinesAsWritten) {
  qv::test::TempDir dir;
  const std::filesystem::path program = dir.path / "a b" / "$HOME" / "\"q\"" / "back\\slash" / "`tick`" / "prog";
  ASSERT_TRUE(qv::platform::xdg::enable_autostart(dir.path, "de.quentoriva.windows", program, "QuenToriva"));
  GKeyFile* file = g_key_file_new();
  const std::string path = (dir.path / "autostart" / "de.quentoriva.windows.desktop").string();
  ASSERT_TRUE(g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr));
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  ASSERT_NE(exec, nullptr);
  gint argc = 0;
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
  ASSERT_EQ(argc, 2) << exec;
  EXPECT_EQ(std::string(argv[0]), program.string());
  EXPECT_EQ(std::string(argv[1]), "--autostart");
  g_strfreev(argv);
  g_free(exec);
  g_key_file_unref(file);
}

}  // namespace
