// Prints the cursor that the screen shows at the pointer now, as one line that is the same
// for the same picture: its size, its hot spot and a hash of its pixels. A window shows
// the cursor of the window under the pointer, so with the pointer on a window, the line
// changes as that window changes its cursor, as it does to say it is busy.
// Usage: pointer-cursor
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

// FNV-1a over the pixels' 32 bits each: Xlib hands them over as longs.
std::uint64_t PixelsHash(const XFixesCursorImage& image) {
  std::uint64_t hash = 14695981039346656037u;
  for (int i = 0; i < image.width * image.height; ++i) {
    const auto pixel = static_cast<std::uint32_t>(image.pixels[i]);
    for (int byte = 0; byte < 4; ++byte) {
      hash ^= (pixel >> (8 * byte)) & 0xff;
      hash *= 1099511628211u;
    }
  }
  return hash;
}

}  // namespace

int main() {
  const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "pointer-cursor: cannot open the display\n");
    return 1;
  }
  int event_base = 0;
  int error_base = 0;
  if (!XFixesQueryExtension(display.get(), &event_base, &error_base)) {
    std::fprintf(stderr, "pointer-cursor: the X server lacks the XFIXES extension\n");
    return 1;
  }
  XFixesCursorImage* image = XFixesGetCursorImage(display.get());
  if (image == nullptr) {
    std::fprintf(stderr, "pointer-cursor: no cursor image\n");
    return 1;
  }
  std::printf("%dx%d+%d+%d %016llx\n", image->width, image->height, image->xhot, image->yhot,
              static_cast<unsigned long long>(PixelsHash(*image)));
  XFree(image);
  return 0;
}
