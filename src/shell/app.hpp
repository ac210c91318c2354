// The application record: what every handler reaches through one reference. It lives as long as the
// process. States of rooms above the shell are held through pointers to incomplete types, so that the
// shell can name them without depending on those rooms.
//
// The program never destroys it: the exit sequence (app/exit_sequence.hpp) joins the tasks and
// finishes the writer, then the process ends with _Exit. Only a test's App goes out of scope; for
// that the writer and the tasks come last, so that the tasks are joined first, then the writer
// finishes, while the states they reach still exist.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/background_writer.hpp"
#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/tasks.hpp"
#include "shell/settings_store.hpp"

namespace qv {

struct ApplicationContext;
struct App;
struct Url;
struct WindowsTabsState;
struct NativeTrayRuntimeState;
struct PushContext;
struct DiagnosticsContext;

struct CloseDialogState {
  std::atomic<bool> open{false};
};

// The address the document window is built with once its build reaches the main thread; a request
// that comes before that replaces it.
struct DocumentWindowState {
  Guarded<std::optional<std::string>> pending;
};

// One bridge route: which addresses it takes and what runs for them. The table is assembled where
// the rooms meet (app/).
struct RouteCall {
  const Url& url;
};
struct Route {
  bool (*matches)(const Url& url);
  void (*handle)(App& app, const RouteCall& call);
  bool any_frame = false;  // also taken when the engine cannot tell the frame (guarded otherwise)
};

struct App {
  const ApplicationContext* context = nullptr;
  std::vector<std::string> arguments;  // the program's command line, program path first
  SettingsStore settings;
  std::string bridge_secret;  // made per run; only the top frame's script knows it
  std::span<const Route> routes;

  CloseDialogState close_dialog;
  DocumentWindowState document_window;
  std::shared_ptr<WindowsTabsState> tabs;
  std::shared_ptr<NativeTrayRuntimeState> tray;
  // Login, push and tray status with their tasks; shares the tray state above.
  std::shared_ptr<PushContext> push_context;

  // The log folder, session and crash log; the process's own in the product.
  DiagnosticsContext* diagnostics = nullptr;
  // The device the program runs on, as the application-information record shows it.
  std::function<Json()> collect_device_information;
  // Sends the system's network profile to a web view.
  std::function<void(std::string_view label)> publish_network_profile;

  // Reaches the tabs room above the shell; set during assembly.
  // The web view that receives a bridge route's answer: the requesting tab's, else "main".
  std::function<std::string(App&, const Url& url)> resolve_source_tab;

  // Writes the main thread triggers (tab session, session file), off the main thread; none: written
  // by the caller. Finished by the exit sequence.
  std::unique_ptr<BackgroundWriter> file_writer;

  // The shell's short background tasks (tab loaders, the jump list); joined by the exit sequence.
  TaskGroup tasks;
};

}  // namespace qv
