#pragma once
// Cases that lean on the process's limits and figures skip, saying why, where a sanitizer
// or an emulator makes those mean something else.
#include <gtest/gtest.h>

// What such a case leans on.
enum class Needs {
  kAddressSpaceLimit,     // a cap on the address space binds as it would on a user's machine
  kMemoryFigures,         // the process's memory figures are its own
  kFreedMemoryReturned,   // memory freed leaves the process at once
  kOwnMemoryAndThreads,   // the process's memory and threads are the program's alone
};

// Why `need` does not hold in this build or under this emulator; null where it does.
const char* WhyNot(Needs need);

// True in a build with AddressSanitizer: it reserves terabytes of address space and keeps
// freed memory in quarantine.
bool UnderAddressSanitizer();

// Skips the case that runs it, saying why, where `need` does not hold.
#define SKIP_UNLESS_HELD(need) \
  if (const char* why_not = WhyNot(need)) GTEST_SKIP() << why_not
