#pragma once
// Memory that conversions running at once share: each takes its part before it uses it,
// so that together they stay within what the process may have, and gives it back once
// done. The files of a batch wait for theirs; what a file would add to go faster (a PNG
// strip's second thread, a spare core's decoding) is taken only where it fits now.
#include <cstdint>
#include <mutex>

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  std::uint64_t limit() const { return limit_; }

  // Takes `bytes` when they fit beside what is taken; false, taking nothing, otherwise.
  bool TryTake(std::uint64_t bytes);
  // Takes `bytes` whether or not they fit: for what must run alone.
  void Take(std::uint64_t bytes);
  void Give(std::uint64_t bytes);
  // The most taken at once so far.
  std::uint64_t most_taken() const;

 private:
  const std::uint64_t limit_;
  mutable std::mutex mutex_;
  std::uint64_t taken_ = 0;
  std::uint64_t most_taken_ = 0;
};

// Bytes taken from a budget, given back when it goes; empty when they did not fit.
class MemoryLease {
 public:
  MemoryLease() = default;
  // TryTake.
  MemoryLease(MemoryBudget* budget, std::uint64_t bytes)
      : budget_(budget != nullptr && budget->TryTake(bytes) ? budget : nullptr), bytes_(bytes) {}
  ~MemoryLease() { Release(); }
  MemoryLease(MemoryLease&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
  MemoryLease& operator=(MemoryLease&& other) noexcept {
    if (this != &other) {
      Release();
      budget_ = other.budget_;
      bytes_ = other.bytes_;
      other.budget_ = nullptr;
    }
    return *this;
  }

  explicit operator bool() const { return budget_ != nullptr; }

 private:
  void Release() {
    if (budget_ != nullptr) budget_->Give(bytes_);
    budget_ = nullptr;
  }
  MemoryBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};
