#include "platform/imaging/signal_cleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Read by the handler, so plain data that is complete before `armed` is set.
char pending_name[NAME_MAX + 1];
int pending_folder = -1;
volatile sig_atomic_t armed = 0;

// Only async-signal-safe calls. SA_RESETHAND has restored the default action, so the
// signal raised again ends the program once this returns.
void RemoveAndEnd(int signal_number) {
  if (armed) unlinkat(pending_folder, pending_name, 0);
  raise(signal_number);
}

// Where a signal would end the program as it is: an ignored signal, or one handled
// elsewhere, stays so. Our handler, once set, is not the default either.
void InstallWhereDefault() {
  for (int signal_number : kEndingSignals) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0) continue;
    struct sigaction action {};
    action.sa_handler = RemoveAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

void RemoveOnSignal(int folder, const std::string& name) {
  InstallWhereDefault();
  armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const std::size_t size = std::min<std::size_t>(name.size(), NAME_MAX);
  name.copy(pending_name, size);
  pending_name[size] = '\0';
  pending_folder = folder;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  armed = 1;
}

void ForgetOnSignal() { armed = 0; }
