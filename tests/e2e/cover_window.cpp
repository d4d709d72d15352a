// Covers a rectangle of the screen with a magenta window until its standard input ends,
// then takes the window away: what lay under it gets Expose events and must paint itself
// again, or keep the magenta. It prints "covered" once the window is on the screen. The
// window bypasses the window manager, which would otherwise place it where it likes.
// Usage: cover-window X Y WIDTH HEIGHT
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};

unsigned long MagentaPixel(Display* display) {
  XColor exact;
  XColor magenta;
  XAllocNamedColor(display, DefaultColormap(display, DefaultScreen(display)), "magenta", &magenta, &exact);
  return magenta.pixel;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: cover-window X Y WIDTH HEIGHT\n");
    return 2;
  }
  const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "cover-window: cannot open the display\n");
    return 1;
  }
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = MagentaPixel(display.get());
  attributes.event_mask = ExposureMask;
  const Window cover = XCreateWindow(
      display.get(), DefaultRootWindow(display.get()), std::atoi(argv[1]), std::atoi(argv[2]),
      static_cast<unsigned>(std::atoi(argv[3])), static_cast<unsigned>(std::atoi(argv[4])), 0, CopyFromParent,
      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XMapRaised(display.get(), cover);
  // The server has painted the background by the time it reports the first Expose.
  XEvent event;
  do XNextEvent(display.get(), &event);
  while (event.type != Expose);
  std::puts("covered");
  std::fflush(stdout);

  while (std::getchar() != EOF) {
  }
  XDestroyWindow(display.get(), cover);
  XSync(display.get(), False);
  return 0;
}
