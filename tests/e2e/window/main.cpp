// Works the viewable top-level windows of one process on the X display as a user or the window
// manager would, and tells what the window manager made of them:
//   e2e_window <pid> resize <width> <height>   asks for a new size
//   e2e_window <pid> maximize|unmaximize        the window manager's own maximise (a key, a double click)
//   e2e_window <pid> minimize                   the window manager minimises it
//   e2e_window <pid> state                      prints "maximized=0|1 hidden=0|1 x y width height"
//   e2e_window <pid> class                      prints the WM_CLASS instance and class: "instance class"
// Under a window manager the windows are those of its client list, else the root's children.
// Ends with 1 when it finds none.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A window property of 32-bit items, or nothing.
std::vector<unsigned long> property(Display* display, Window window, const char* name, Atom type) {
  std::vector<unsigned long> items;
  const Atom atom = XInternAtom(display, name, True);
  if (atom == None) return items;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* value = nullptr;
  if (XGetWindowProperty(display, window, atom, 0, 4096, False, type, &actual, &format, &count, &rest, &value) ==
          Success &&
      value && format == 32) {
    const auto* longs = reinterpret_cast<unsigned long*>(value);
    items.assign(longs, longs + count);
  }
  if (value) XFree(value);
  return items;
}

std::vector<Window> windows_of(Display* display, unsigned long pid) {
  const Window root = DefaultRootWindow(display);
  std::vector<Window> candidates;
  for (const unsigned long client : property(display, root, "_NET_CLIENT_LIST", XA_WINDOW)) candidates.push_back(client);
  if (candidates.empty()) {
    Window parent = 0, *children = nullptr;
    Window ignored = 0;
    unsigned int count = 0;
    if (XQueryTree(display, root, &ignored, &parent, &children, &count)) candidates.assign(children, children + count);
    if (children) XFree(children);
  }
  std::vector<Window> found;
  for (const Window window : candidates) {
    const auto owner = property(display, window, "_NET_WM_PID", XA_CARDINAL);
    if (owner.size() != 1 || owner[0] != pid) continue;
    // A minimised window stays in the client list, unmapped.
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) continue;
    if (attributes.map_state == IsViewable || !property(display, window, "WM_STATE", AnyPropertyType).empty()) {
      found.push_back(window);
    }
  }
  return found;
}

void send_state(Display* display, Window window, long action) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = action;  // 0 remove, 1 add
  event.xclient.data.l[1] = long(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  event.xclient.data.l[2] = long(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  event.xclient.data.l[3] = 2;  // as a pager or the user's keys would
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void print_state(Display* display, Window window) {
  const Atom vertical = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  const Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
  bool is_maximized = false, is_hidden = false;
  for (const unsigned long atom : property(display, window, "_NET_WM_STATE", XA_ATOM)) {
    is_maximized = is_maximized || atom == vertical;
    is_hidden = is_hidden || atom == hidden;
  }
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  std::printf("maximized=%d hidden=%d %d %d %d %d\n", is_maximized, is_hidden, x, y, attributes.width,
              attributes.height);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  if (argc < 3 || (arguments[2] == "resize" && argc != 5)) {
    std::fprintf(stderr, "usage: %s <pid> resize <width> <height> | maximize | unmaximize | minimize | state | class\n",
                 argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const auto windows = windows_of(display, std::strtoul(argv[1], nullptr, 10));
  for (const Window window : windows) {
    const std::string& action = arguments[2];
    if (action == "resize") {
      XResizeWindow(display, window, unsigned(std::atoi(argv[3])), unsigned(std::atoi(argv[4])));
    } else if (action == "maximize" || action == "unmaximize") {
      send_state(display, window, action == "maximize" ? 1 : 0);
    } else if (action == "minimize") {
      XIconifyWindow(display, window, DefaultScreen(display));
    } else if (action == "state") {
      print_state(display, window);
    } else if (action == "class") {
      XClassHint hint{};
      if (!XGetClassHint(display, window, &hint)) return 1;
      std::printf("%s %s\n", hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "");
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    } else {
      return 2;
    }
  }
  XSync(display, False);
  XCloseDisplay(display);
  return windows.empty() ? 1 : 0;
}
