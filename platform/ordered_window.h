#pragma once
// A bounded run of consecutive items, admitted in order at the back and retired in order
// from the front, as in a pipeline that reads and writes in order and works in parallel
// between. Its slots are made once: admitting never allocates, and a slot stays put.
#include <algorithm>
#include <cstddef>
#include <vector>

template <typename Slot>
class OrderedWindow {
 public:
  explicit OrderedWindow(std::size_t bound) : slots_(std::max<std::size_t>(bound, 1)) {}

  std::size_t first() const { return first_; }  // the earliest item held
  std::size_t next() const { return next_; }    // the item that Admit gives
  bool empty() const { return next_ == first_; }
  bool full() const { return next_ - first_ == slots_.size(); }
  Slot& operator[](std::size_t item) { return slots_[item % slots_.size()]; }
  Slot& front() { return (*this)[first_]; }

  // A fresh slot for item next(); only while not full.
  Slot& Admit() { return (*this)[next_++]; }
  // The earliest item out, its slot emptied.
  void Retire() {
    front() = Slot{};
    ++first_;
  }
  // The latest item out, to be admitted again.
  void Unadmit() {
    (*this)[--next_] = Slot{};
  }

 private:
  std::vector<Slot> slots_;
  std::size_t first_ = 0;
  std::size_t next_ = 0;
};
