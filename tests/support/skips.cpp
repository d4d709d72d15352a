/*
 * Finds the reason a need does not hold, asking the build before the emulator, so
 * AddressSanitizer's reason wins where both apply.
 */
#include "tests/support/skips.h"

#include "tests/support/emulation.h"

bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
  return __has_feature(address_sanitizer);
#else
  return false;
#endif
}

const char* WhyNot(Needs need) {
  if (UnderAddressSanitizer()) {
    switch (need) {
      case Needs::kAddressSpaceLimit:
        return "address-space limits mean nothing under AddressSanitizer";
      case Needs::kMemoryFigures:
        return "memory figures mean nothing under AddressSanitizer";
      case Needs::kFreedMemoryReturned:
        return "AddressSanitizer keeps freed memory in quarantine, where the cgroup counts it";
      case Needs::kOwnMemoryAndThreads:
        break;
    }
  }
  // kOwnMemoryAndThreads gets here even under AddressSanitizer, through its break;
  // kFreedMemoryReturned is not refused for emulation alone.
  if (need != Needs::kFreedMemoryReturned && UnderUserModeEmulation()) return kEmulatedLimits;
  return nullptr;
}
