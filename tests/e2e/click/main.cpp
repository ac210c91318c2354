// Clicks the first mouse button at the point (x, y) of the screen with the X server's test extension,
// as a user would: e2e_click <x> <y>.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <x> <y>\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  XTestFakeMotionEvent(display, -1, std::atoi(argv[1]), std::atoi(argv[2]), 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XTestFakeButtonEvent(display, 1, False, 10);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
