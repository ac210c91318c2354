// Test seams of the GTK backend. Only a build with QV_GTK_TEST_SEAMS defines these functions; the
// product's backend has none of them, so it has no way to trust another certificate, use another
// network path or another opener.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::platform::gtk {

struct TestOptions {
  // A server certificate (PEM) the engine accepts for exactly these hosts.
  std::optional<std::filesystem::path> certificate_file;
  std::vector<std::string> certificate_hosts;
  // Every request of the engine goes through this proxy ("http://127.0.0.1:<port>").
  std::optional<std::string> proxy;
  // open_url starts this program with the address as its one argument instead of the desktop's.
  std::optional<std::filesystem::path> opener_program;
  // Pages may ask for new windows without a user gesture (a script's click stands in for the user's),
  // so that such requests reach the navigation decision in a test.
  bool scripted_new_windows = false;
  // Pages are drawn without GPU compositing (a virtual X display has none that works).
  bool software_rendering = false;
  // SIGUSR2 asks for an orderly exit with code 0.
  bool exit_on_sigusr2 = false;
  // A message dialog with a button of this text is answered with it once shown, the way a click is.
  std::optional<std::string> dialog_button;
  // Runs once, on the main thread, when a web view first finishes loading (for the benchmark).
  std::function<void()> on_first_load;
};

// Before init_app.
void set_test_options(TestOptions options);

}  // namespace qv::platform::gtk
