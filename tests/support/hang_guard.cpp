// Every case of every GoogleTest program is given a time to end in, far beyond what any
// case takes, so that a hang fails that case by name, saying it hung, long before ctest's
// own timeout ends the whole program without a word. Armed with alarm(): it adds no thread
// for the cases that count theirs, and a forked child does not inherit it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/emulation.h"

namespace {

// A case under user-mode emulation runs many times slower than on its own machine.
unsigned HangSeconds() {
  static const unsigned seconds = UnderUserModeEmulation() ? 1200 : 600;
  return seconds;
}

char message[512];

extern "C" void SayHangAndAbort(int) {
  const ssize_t written = write(STDERR_FILENO, message, std::strlen(message));
  static_cast<void>(written);
  abort();
}

class HangGuard : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo& test) override {
    std::snprintf(message, sizeof message, "\nHANG: %s.%s has not ended after %u s\n", test.test_suite_name(),
                  test.name(), HangSeconds());
    signal(SIGALRM, SayHangAndAbort);
    alarm(HangSeconds());
  }
  void OnTestEnd(const testing::TestInfo&) override { alarm(0); }
};

const bool installed = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new HangGuard);
  return true;
}();

}  // namespace
