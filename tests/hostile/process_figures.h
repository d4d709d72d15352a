#pragma once
// What the running process holds: resident memory and open file descriptors.

// Resident memory now, in KiB.
long ResidentKiB();
// The highest resident memory so far, in KiB.
long PeakResidentKiB();
// The file descriptors open now.
int OpenDescriptorCount();
