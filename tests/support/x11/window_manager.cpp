#include "support/x11/window_manager.hpp"
#include "support/wait.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <thread>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// How long a window manager may take to come up on a busy machine.
constexpr auto comes_up = 30s;

std::optional<Window> window_property(Display* display, Window window, Atom name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* value = nullptr;
  std::optional<Window> found;
  if (XGetWindowProperty(display, window, name, 0, 1, False, XA_WINDOW, &type, &format, &count, &rest, &value) ==
          Success &&
      value && type == XA_WINDOW && format == 32 && count == 1) {
    found = static_cast<Window>(*reinterpret_cast<unsigned long*>(value));
  }
  if (value) XFree(value);
  return found;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The window manager says it runs the way EWMH asks: the root names its check window, which names
// itself. openbox sets both once it has taken over the screen.
bool managing_windows(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const auto named = window_property(display, DefaultRootWindow(display), check);
  return named && window_property(display, *named, check) == named;
}

}  // namespace

WindowManager::WindowManager(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "config");
  ProcessOptions options;
  options.extra_environment = {{"HOME", folder.string()},
                               {"XDG_CONFIG_HOME", (folder / "config").string()},
                               {"XDG_CACHE_HOME", (folder / "cache").string()}};
  process = std::make_unique<BackgroundProcess>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"}, options,
                                                folder);
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  const auto previous = XSetErrorHandler(ignore_errors);  // the check window may go between two reads
  eventually(
      "openbox to manage the display",
      [&] { return process->poll_exit().has_value() || (managing = managing_windows(display)); }, comes_up, 20ms);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
}

WindowManager::~WindowManager() {
  if (process) process->stop();
}

std::string WindowManager::output() const { return process ? process->out() + process->err() : ""; }

}  // namespace qv::test
