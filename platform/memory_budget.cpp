/*
 * Counts bytes taken and their peak under one mutex; it allocates nothing and never waits for
 * room.
 */
#include "platform/memory_budget.h"

#include <algorithm>

bool MemoryBudget::TryTake(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // Subtracting avoids overflow in the sum: with limit 100 and 70 taken, 30 fits and 31 does not.
  if (bytes > limit_ || taken_ > limit_ - bytes) return false;
  taken_ += bytes;
  most_taken_ = std::max(most_taken_, taken_);
  return true;
}

void MemoryBudget::Take(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  taken_ += bytes;
  most_taken_ = std::max(most_taken_, taken_);
}

void MemoryBudget::Give(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  taken_ -= std::min(taken_, bytes);
}

std::uint64_t MemoryBudget::most_taken() const {
  std::lock_guard lock(mutex_);
  return most_taken_;
}
