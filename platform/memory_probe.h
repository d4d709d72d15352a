#pragma once
// Whether a large block of memory could be had right now.
#include <cstdint>

// True when `bytes` of memory can be mapped at this moment; nothing stays mapped.
bool CanMapMemory(std::uint64_t bytes);
