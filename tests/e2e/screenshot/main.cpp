// Saves the X screen as PNG and says how many distinct colours a grid of samples holds:
// "screenshot <path> <width>x<height> colours=<n>". Exit 0 when the picture has at least
// `minimum` colours (default 8), 2 when it looks blank, 1 on failure.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <set>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <file.png> [minimum colours]\n", argv[0]);
    return 1;
  }
  const long minimum = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 8;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  const int width = gdk_window_get_width(root), height = gdk_window_get_height(root);
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
  if (!picture) return 1;
  GError* error = nullptr;
  if (!gdk_pixbuf_save(picture, argv[1], "png", &error, nullptr)) {
    std::fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  const int stride = gdk_pixbuf_get_rowstride(picture), channels = gdk_pixbuf_get_n_channels(picture);
  const guchar* pixels = gdk_pixbuf_read_pixels(picture);
  std::set<unsigned> colours;
  for (int y = 0; y < height; y += 4) {
    for (int x = 0; x < width; x += 4) {
      const guchar* p = pixels + y * stride + x * channels;
      colours.insert(unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2]);
    }
  }
  std::printf("screenshot %s %dx%d colours=%zu\n", argv[1], width, height, colours.size());
  g_object_unref(picture);
  return long(colours.size()) >= minimum ? 0 : 2;
}
