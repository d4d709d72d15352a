#include "output/signal_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Far more than the outputs that the batch holds open at once.
constexpr std::size_t kSlots = 1024;
constexpr std::size_t kNameSize = RemovalOnSignal::kMaxName + 1;

enum State : int { kFree, kFilling, kArmed };

// Read by the handler on any thread while others fill or free the slot: every field is a
// lock-free atomic, complete before the state says kArmed. A handler that reads a slot
// refilled under it at worst removes another temporary file, which the ending would too.
struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<int> folder{-1};
  std::atomic<char> name[kNameSize];  // zero-padded, so it ends with a zero
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<char>::is_always_lock_free);

Slot slots[kSlots];

// Only async-signal-safe calls. SA_RESETHAND has restored the default action, so the
// signal raised again ends the program once this returns.
void RemoveAndEnd(int signal_number) {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) != kArmed) continue;
    char name[kNameSize];
    for (std::size_t i = 0; i < kNameSize; ++i) name[i] = slot.name[i].load(std::memory_order_relaxed);
    name[kNameSize - 1] = '\0';
    unlinkat(slot.folder.load(std::memory_order_relaxed), name, 0);
  }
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
    for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

void RemovalOnSignal::Arm(int folder, std::string_view name) {
  Disarm();
  InstallWhereDefault();
  if (name.size() > kMaxName) return;
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& slot = slots[i];
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
    for (std::size_t at = 0; at < kNameSize; ++at)
      slot.name[at].store(at < name.size() ? name[at] : '\0', std::memory_order_relaxed);
    slot.folder.store(folder, std::memory_order_relaxed);
    slot.state.store(kArmed, std::memory_order_release);
    slot_ = static_cast<int>(i);
    return;
  }
}

void RemovalOnSignal::Disarm() {
  if (slot_ < 0) return;
  slots[slot_].state.store(kFree, std::memory_order_release);
  slot_ = -1;
}
