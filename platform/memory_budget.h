#pragma once
// Memory that conversions running at once share, so that together they stay within what
// the process may have: each leases its part before it uses it and gives it back once done.
#include <cstdint>
#include <mutex>
#include <utility>

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

 private:
  friend class MemoryLease;
  bool Reserve(std::uint64_t bytes, bool beyond_limit) {
    std::lock_guard lock(mutex_);
    if (!beyond_limit && (bytes > limit_ || reserved_ > limit_ - bytes)) return false;
    reserved_ += bytes;
    return true;
  }
  void Release(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    reserved_ -= bytes;
  }

  const std::uint64_t limit_;
  std::mutex mutex_;
  std::uint64_t reserved_ = 0;
};

// Bytes reserved in a budget, given back when the lease goes; empty when they did not fit.
class MemoryLease {
 public:
  MemoryLease() = default;
  // The bytes where they fit beside what is reserved.
  MemoryLease(MemoryBudget* budget, std::uint64_t bytes) : MemoryLease(budget, bytes, false) {}
  // The bytes whether or not they fit: for what runs alone.
  static MemoryLease Beyond(MemoryBudget& budget, std::uint64_t bytes) { return MemoryLease(&budget, bytes, true); }
  ~MemoryLease() { Release(); }
  MemoryLease(MemoryLease&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
  MemoryLease& operator=(MemoryLease&& other) noexcept {
    if (this != &other) {
      Release();
      budget_ = std::exchange(other.budget_, nullptr);
      bytes_ = other.bytes_;
    }
    return *this;
  }

  explicit operator bool() const { return budget_ != nullptr; }

 private:
  MemoryLease(MemoryBudget* budget, std::uint64_t bytes, bool beyond_limit)
      : budget_(budget != nullptr && budget->Reserve(bytes, beyond_limit) ? budget : nullptr), bytes_(bytes) {}
  void Release() {
    if (budget_ != nullptr) budget_->Release(bytes_);
    budget_ = nullptr;
  }
  MemoryBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};
