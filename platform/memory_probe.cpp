#include "platform/memory_probe.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <initializer_list>

// A mapping, like the allocator's own for large blocks, meets the same address-space
// limit and overcommit rules; unlike malloc, the compiler cannot elide it.
bool CanMapMemory(std::uint64_t bytes) {
  if (bytes == 0) return true;
  if (bytes > SIZE_MAX) return false;
  void* block = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  munmap(block, static_cast<std::size_t>(bytes));
  return true;
}

bool MappingsLimited() {
  for (const auto resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
  }
  return false;
}
