// Resizes the viewable top-level windows of one process on the X display, as a user (or a window
// manager) would: e2e_resize <pid> <width> <height>. Ends with 1 when it finds none.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <pid> <width> <height>\n", argv[0]);
    return 2;
  }
  const unsigned long pid = std::strtoul(argv[1], nullptr, 10);
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  // With only-if-exists set, this gives None when no client has interned the name yet; no window
  // can then carry the property, so the search is skipped and the result is 1.
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  int resized = 0;
  // Lists the root's direct children only; deeper windows are not searched.
  if (pid_atom != None && XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      Atom type = None;
      int format = 0;
      unsigned long items = 0, rest = 0;
      unsigned char* value = nullptr;
      // Reads one 32-bit unit. Xlib returns format 32 data as an array of longs, even where long
      // has 64 bits, hence the cast below.
      if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &rest,
                             &value) == Success &&
          value && items == 1 && format == 32 && *reinterpret_cast<unsigned long*>(value) == pid) {
        XResizeWindow(display, children[i], unsigned(width), unsigned(height));
        ++resized;
      }
      // Freed on a mismatch too, since Xlib allocates the value whenever the property exists.
      if (value) XFree(value);
    }
    if (children) XFree(children);
  }
  // Sends the queued resizes and waits until the server has processed them.
  XSync(display, False);
  XCloseDisplay(display);
  return resized > 0 ? 0 : 1;
}
