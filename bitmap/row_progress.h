#pragma once
// How many rows of an image, from the top, another thread has finished writing, so that
// an encoder can read each row as soon as it is there.
#include <atomic>

class RowProgress {
 public:
  // Waits until rows [0, end) are written.
  void WaitFor(int end) const {
    for (int done = done_.load(std::memory_order_acquire); done < end; done = done_.load(std::memory_order_acquire))
      done_.wait(done, std::memory_order_acquire);
  }
  // Rows [0, end) are written; `end` never goes down.
  void Publish(int end) {
    done_.store(end, std::memory_order_release);
    done_.notify_all();
  }

 private:
  std::atomic<int> done_{0};
};
