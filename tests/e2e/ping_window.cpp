// Pings an X window every 500 ms with the EWMH's _NET_WM_PING, as a window manager does
// to learn whether the window still answers, until SIGTERM; then prints how many pings
// went out, the longest wait for an answer and how many took more than a second. Fails
// when the window does not take part in the protocol, or when an answer never came: a
// late one is the pace of a loaded machine, which the benchmark measures, not a fault.
// With --settled, it pings three times in turn instead, each once the one before is
// answered, and returns once all are: the window has then taken in everything sent to it
// before the first and gone round its event loop since, painting what that asked for, so
// that a picture of the screen shows it. It fails only when an answer does
// not come in two minutes, a guard against a hang.
// Usage: ping-window [--settled] WINDOW-ID
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

constexpr Milliseconds kInterval(500);
constexpr Milliseconds kLongestAllowedWait(1000);
// After the last ping, answers still awaited are waited for this long: a guard against a
// hang, far longer than any machine takes however loaded it is.
constexpr Milliseconds kGraceAfterLastPing = std::chrono::minutes(2);
// The pings' timestamps count up from here: far from the server's own time that a window
// manager's pings carry, so that their answers are never taken for ours.
constexpr long kFirstStamp = 0x40000000;
// Those of --settled, far from the others, whose pings may go out meanwhile.
constexpr long kFirstSettledStamp = 0x48000000;
constexpr Clock::duration kSettledPatience = std::chrono::minutes(2);

volatile std::sig_atomic_t stop_requested = 0;

void RequestStop(int) { stop_requested = 1; }

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

bool TakesPartInPing(Display* display, Window window, Atom ping) {
  Atom* protocols = nullptr;
  int count = 0;
  if (XGetWMProtocols(display, window, &protocols, &count) == 0) return false;
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || protocols[i] == ping;
  XFree(protocols);
  return found;
}

long long MillisecondsOf(Clock::duration duration) {
  return std::chrono::duration_cast<Milliseconds>(duration).count();
}

class Pinger {
 public:
  Pinger(Display* display, Window window, long first_stamp)
      : display_(display),
        window_(window),
        wm_protocols_(XInternAtom(display, "WM_PROTOCOLS", False)),
        net_wm_ping_(XInternAtom(display, "_NET_WM_PING", False)),
        first_stamp_(first_stamp),
        next_stamp_(first_stamp) {
    // The window sends its answer to the root window for the window manager, which
    // redirects the root's substructure: the EWMH has the answer go to those listening to
    // the root's substructure, Qt to those listening to the root's own structure.
    XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask | SubstructureNotifyMask);
  }

  bool WindowTakesPart() const { return TakesPartInPing(display_, window_, net_wm_ping_); }

  void Ping() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = wm_protocols_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(net_wm_ping_);
    event.xclient.data.l[1] = next_stamp_;
    event.xclient.data.l[2] = static_cast<long>(window_);
    XSendEvent(display_, window_, False, NoEventMask, &event);
    XFlush(display_);
    awaited_[next_stamp_++] = Clock::now();
  }

  // Takes the answers that have come, waiting for them until `deadline` at the latest.
  void TakeAnswersUntil(Clock::time_point deadline) {
    pollfd connection{ConnectionNumber(display_), POLLIN, 0};
    while (XPending(display_) == 0) {
      const auto left = MillisecondsOf(deadline - Clock::now());
      if (left <= 0 || stop_requested) return;
      if (poll(&connection, 1, static_cast<int>(left)) <= 0) return;  // timed out or a signal
    }
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (IsOurAnswer(event)) TakeAnswer(event.xclient.data.l[1]);
    }
  }

  bool AllAnswered() const { return awaited_.empty(); }

  // Prints what happened; true when every ping was answered.
  bool Report(Clock::duration pinging) const {
    std::printf("ping-window: %ld pings in %.1f s; longest wait %lld ms", next_stamp_ - first_stamp_,
                static_cast<double>(MillisecondsOf(pinging)) / 1000, MillisecondsOf(longest_wait_));
    if (late_ > 0) std::printf("; %d answered after more than %lld ms", late_, MillisecondsOf(kLongestAllowedWait));
    if (!awaited_.empty())
      std::printf("; %zu never answered, %lld ms after the last ping", awaited_.size(), MillisecondsOf(kGraceAfterLastPing));
    std::printf("\n");
    return awaited_.empty();
  }

 private:
  bool IsOurAnswer(const XEvent& event) const {
    return event.type == ClientMessage && event.xclient.message_type == wm_protocols_ &&
           static_cast<Atom>(event.xclient.data.l[0]) == net_wm_ping_ &&
           static_cast<Window>(event.xclient.data.l[2]) == window_ && awaited_.count(event.xclient.data.l[1]) > 0;
  }

  void TakeAnswer(long stamp) {
    const auto sent = awaited_.find(stamp);
    const Clock::duration wait = Clock::now() - sent->second;
    awaited_.erase(sent);
    if (wait > longest_wait_) longest_wait_ = wait;
    if (wait > kLongestAllowedWait) ++late_;
  }

  Display* display_;
  Window window_;
  Atom wm_protocols_;
  Atom net_wm_ping_;
  long first_stamp_;
  long next_stamp_;
  std::map<long, Clock::time_point> awaited_;  // by stamp: when each ping went out
  Clock::duration longest_wait_{};
  int late_ = 0;
};

// Three pings, each sent once the one before is answered: whatever the first found to do
// was done by the time the last is answered, in a later round of the window's event loop.
int WaitUntilSettled(Pinger& pinger) {
  const Clock::time_point give_up = Clock::now() + kSettledPatience;
  for (int ping = 0; ping < 3; ++ping) {
    pinger.Ping();
    while (!pinger.AllAnswered() && Clock::now() < give_up) pinger.TakeAnswersUntil(give_up);
    if (!pinger.AllAnswered()) {
      std::printf("ping-window: the window did not answer in %lld s\n",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kSettledPatience).count()));
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool settled = argc == 3 && std::string(argv[1]) == "--settled";
  if (argc != 2 && !settled) {
    std::fprintf(stderr, "usage: ping-window [--settled] WINDOW-ID\n");
    return 2;
  }
  const DisplayHandle display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "ping-window: cannot open the display\n");
    return 1;
  }
  struct sigaction on_term {};
  on_term.sa_handler = RequestStop;
  sigaction(SIGTERM, &on_term, nullptr);

  Pinger pinger(display.get(), std::strtoul(argv[argc - 1], nullptr, 0), settled ? kFirstSettledStamp : kFirstStamp);
  if (!pinger.WindowTakesPart()) {
    std::printf("ping-window: the window does not list _NET_WM_PING in its WM_PROTOCOLS\n");
    return 1;
  }
  if (settled) return WaitUntilSettled(pinger);
  const Clock::time_point start = Clock::now();
  Clock::time_point next_ping = start;
  while (!stop_requested) {
    if (Clock::now() >= next_ping) {
      pinger.Ping();
      next_ping += kInterval;
    }
    pinger.TakeAnswersUntil(next_ping);
  }
  const Clock::time_point last_ping = next_ping - kInterval;
  stop_requested = 0;
  while (!pinger.AllAnswered() && Clock::now() < last_ping + kGraceAfterLastPing)
    pinger.TakeAnswersUntil(last_ping + kGraceAfterLastPing);
  return pinger.Report(last_ping - start) ? 0 : 1;
}
