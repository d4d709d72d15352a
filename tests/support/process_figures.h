#pragma once
// What the running process holds: memory and open file descriptors.
#include <cstddef>

// Address space mapped now, in bytes.
std::size_t AddressSpaceInUse();
// Resident memory now, in KiB.
long ResidentKiB();
// The highest resident memory so far, in KiB.
long PeakResidentKiB();
// The file descriptors open now.
int OpenDescriptorCount();

