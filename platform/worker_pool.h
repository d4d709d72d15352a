#pragma once
// Worker threads that conversions share, all started when the pool is made: a thread that
// could not be started then is not in the pool, so no later shortage (a cap on the user's
// threads, an address space grown full) can fail or stop work that was counted on it.
#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class WorkerPool {
 public:
  // Starts `wanted` threads; fewer under a limit on the address space, which their stacks
  // may take only an eighth of, and where no more can be started; possibly none.
  explicit WorkerPool(unsigned wanted);
  // Lets the work queued run, then ends the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }
  // Every thread wanted was started, so a conversion may lend itself a core beside them.
  bool complete() const { return threads_.size() == wanted_; }

  // Queues `work` for the next idle worker, in the order given. Throws std::bad_alloc, and
  // std::logic_error when the pool has no workers. `work` must not throw.
  void Run(std::function<void()> work);

 private:
  void Serve();

  const unsigned wanted_;
  std::vector<pthread_t> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;  // work queued, a thread serving, the pool ending
  std::size_t serving_ = 0;
  bool ending_ = false;
  std::deque<std::function<void()>> queue_;
};
