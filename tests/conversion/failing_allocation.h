#pragma once
// Memory that runs short once, at a moment a test chooses: the program of the test replaces
// the global operator new, which fails the first allocation of at least a given size on
// the thread that asks for it, as an allocator that found no room then would. Every other
// allocation, and every one after it, is made as usual.
#include <cstddef>

class OneAllocationFails {
 public:
  // From now, on this thread, the first allocation through operator new of at least
  // `bytes` throws std::bad_alloc.
  explicit OneAllocationFails(std::size_t bytes);
  ~OneAllocationFails();
  OneAllocationFails(const OneAllocationFails&) = delete;
  OneAllocationFails& operator=(const OneAllocationFails&) = delete;

  // Whether that allocation was asked for, and failed.
  bool failed() const;
};
