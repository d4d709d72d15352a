#include "imaging/imaging_service.h"

#include <signal.h>

namespace {

bool started = false;

// A write past the file-size limit (ulimit -f) then fails with EFBIG, reported like any
// failed write, instead of ending the program and leaving a temporary file behind. A
// handler that the host has set stays.
void IgnoreFileSizeSignal() {
  struct sigaction current {};
  if (sigaction(SIGXFSZ, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
      (current.sa_flags & SA_SIGINFO) != 0)
    return;
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

void GdiplusStartup() {
  IgnoreFileSizeSignal();
  started = true;
}
void GdiplusShutdown() { started = false; }
bool IsImagingStarted() { return started; }
