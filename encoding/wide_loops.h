#pragma once

// Marks a loop over whole rows to be built twice on x86, once for AVX2 and once for the
// baseline, the one the processor can run chosen when the program loads. Other
// architectures' baseline vector units (NEON on arm64) already run such loops wide.
#if defined(__x86_64__) || defined(__i386__)
#define WIDE_WHERE_AVAILABLE __attribute__((target_clones("avx2", "default")))
#else
#define WIDE_WHERE_AVAILABLE
#endif
