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

// True where the kernel runs an emulator for this program (another architecture's build
// under qemu-user): the emulator's own memory and threads count as the process's, it sets
// no address-space limit, and it aborts when the system refuses it a thread.
bool UnderUserModeEmulation();

// Why a case that measures memory, or sets a limit on it or on threads, skips under
// user-mode emulation.
inline constexpr const char* kEmulatedLimits =
    "under user-mode emulation the emulator's memory and threads are the process's, and it "
    "sets no address-space limit";
