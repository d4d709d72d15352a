// The skip of cases that lean on the process's limits and figures: it skips only where a
// sanitizer or an emulator takes away what the case leans on, so that natively, in a plain
// build, every such case runs.
#include "tests/support/skips.h"

#include <gtest/gtest.h>

#include "tests/support/emulation.h"

namespace {

constexpr Needs kAllNeeds[] = {Needs::kAddressSpaceLimit, Needs::kMemoryFigures, Needs::kFreedMemoryReturned,
                               Needs::kOwnMemoryAndThreads};

TEST(Skips, NothingSkipsNativelyWithoutAddressSanitizer) {
  const bool native_plain = !UnderAddressSanitizer() && !UnderUserModeEmulation();
  for (const Needs need : kAllNeeds) {
    const char* why_not = WhyNot(need);
    if (native_plain) {
      EXPECT_EQ(why_not, nullptr) << "need " << static_cast<int>(need) << " skips: " << why_not;
    }
  }
  // Where the build or the emulator does take a limit away, the case says so.
  if (UnderAddressSanitizer()) {
    EXPECT_NE(WhyNot(Needs::kAddressSpaceLimit), nullptr);
  }
  if (UnderUserModeEmulation()) {
    EXPECT_NE(WhyNot(Needs::kOwnMemoryAndThreads), nullptr);
  }
}

}  // namespace
