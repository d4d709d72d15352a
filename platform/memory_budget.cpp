/*
 * Keeps the count of reserved bytes under one mutex, so that leases on several threads never
 * overcommit by racing.
 */
#include "platform/memory_budget.h"

bool MemoryBudget::Reserve(std::uint64_t bytes, bool beyond_limit) {
  std::lock_guard lock(mutex_);
  // Subtracting, once `bytes` is known to fit the limit, cannot wrap as reserved_ + bytes could.
  if (!beyond_limit && (bytes > limit_ || reserved_ > limit_ - bytes)) return false;
  reserved_ += bytes;
  return true;
}

void MemoryBudget::Release(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  reserved_ -= bytes;
}
