#include "tests/conversion/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t fail_from = 0;  // 0: no allocation fails
thread_local bool has_failed = false;

}  // namespace

OneAllocationFails::OneAllocationFails(std::size_t bytes) {
  fail_from = bytes;
  has_failed = false;
}

OneAllocationFails::~OneAllocationFails() { fail_from = 0; }

bool OneAllocationFails::failed() const { return has_failed; }

// What the standard library's operator new does, but for the allocation chosen to fail.
// Every form but the aligned ones is replaced, so that each block is allocated with malloc
// and freed with free whichever form made it: AddressSanitizer has forms of its own, and
// a block from its nothrow form freed here would be a mismatch.
void* operator new(std::size_t size) {
  if (fail_from != 0 && size >= fail_from) {
    fail_from = 0;
    has_failed = true;
    throw std::bad_alloc();
  }
  for (;;) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* operator new[](std::size_t size) { return ::operator new(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
  return ::operator new(size, nothrow);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
