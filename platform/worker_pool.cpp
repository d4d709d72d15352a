#include "platform/worker_pool.h"

#include <malloc.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/available_cores.h"

namespace {

// A worker runs decoders and encoders whose deepest calls take a few hundred KiB of
// stack; the 8 MiB that threads get by default would count against an address-space
// limit for each of them, used or not. The sanitizers' frames are several times larger.
#if defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif
constexpr std::size_t kWorkerStack = std::size_t{kSanitized ? 16 : 2} << 20;

unsigned WantedWorkers() {
  if (const char* wanted = std::getenv("QEV_WORKER_THREADS")) {
    const long count = std::strtol(wanted, nullptr, 10);
    if (count >= 0 && count <= 1024) return static_cast<unsigned>(count);
  }
  return AvailableCores();
}

class Pool {
 public:
  Pool() : wanted_(WantedWorkers()) {
    // glibc gives each thread that contends for its allocator an arena that reserves
    // 64 MiB of address space: on many cores that alone would fill an address-space limit
    // that one thread fits in. The conversions allocate a few large blocks, each mapped
    // on its own, so one arena costs them nothing that shows.
    mallopt(M_ARENA_MAX, 1);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return;
    pthread_attr_setstacksize(&attributes, kWorkerStack);
    threads_.reserve(wanted_);
    for (unsigned i = 0; i < wanted_; ++i) {
      pthread_t thread;
      if (pthread_create(&thread, &attributes, &Pool::Work, this) != 0) break;
      threads_.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }
  bool complete() const { return threads_.size() == wanted_; }

  void Run(std::function<void()> work) {
    if (threads_.empty()) throw std::logic_error("the worker pool has no threads");
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    queued_.notify_one();
  }

 private:
  static void* Work(void* pool) {
    static_cast<Pool*>(pool)->Serve();
    return nullptr;
  }

  [[noreturn]] void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      queued_.wait(lock, [&] { return !queue_.empty(); });
      std::function<void()> work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      work = nullptr;  // what it holds goes before the next is taken
      lock.lock();
    }
  }

  const unsigned wanted_;
  std::vector<pthread_t> threads_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> queue_;
};

// Never destroyed: its threads wait on it until the process ends, and work still queued
// at exit must find it there.
Pool& ThePool() {
  static Pool& pool = *new Pool;
  return pool;
}

}  // namespace

unsigned WorkerThreads() { return ThePool().workers(); }

void RunOnWorker(std::function<void()> work) { ThePool().Run(std::move(work)); }

bool ThreadsToLend() { return ThePool().complete(); }
