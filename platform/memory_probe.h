#pragma once
// Whether a large block of memory could be had right now, and what limits it.
#include <cstdint>

// True when `bytes` of memory can be mapped at this moment; nothing stays mapped.
bool CanMapMemory(std::uint64_t bytes);

// True under a limit on the address space or the data mappings (ulimit -v, -d), which
// every thread's stack counts against in full, used or not.
bool MappingsLimited();
