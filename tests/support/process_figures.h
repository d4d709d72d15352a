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

// True in a build with AddressSanitizer: it reserves terabytes of address space and keeps
// freed memory in quarantine, so memory limits and figures mean nothing there.
bool UnderAddressSanitizer();

