#pragma once
// Whether this program runs under an emulator, where limits and figures mean other things.

// True where the kernel runs an emulator for this program (another architecture's build
// under qemu-user): the emulator's own memory and threads count as the process's, it sets
// no address-space limit, and it aborts when the system refuses it a thread.
bool UnderUserModeEmulation();

// Why a case that measures memory, or sets a limit on it or on threads, skips under
// user-mode emulation.
inline constexpr const char* kEmulatedLimits =
    "under user-mode emulation the emulator's memory and threads are the process's, and it "
    "sets no address-space limit";
