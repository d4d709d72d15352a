#include "platform/worker_pool.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// A stack counts in full against a limit on the address space: 8 MiB, the default, would
// leave a pool less room for the image than one thread has. The codecs pass the suite in
// 256 KiB of stack; this is twice that. The sanitizers' frames are many times larger.
#if defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif
constexpr std::size_t kWorkerStack = kSanitized ? std::size_t{16} << 20 : std::size_t{512} << 10;

// A field of /proc/self/status in bytes ("VmSize:  1234 kB"); 0 when it cannot be read.
std::uint64_t StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) << 10;
  return 0;
}

// Under a limit on the address space or on the data mappings, which a stack counts
// against in full, the workers' stacks take at most an eighth of the room left, so that
// a pool of many leaves an image nearly all the room that one thread leaves it.
unsigned WorkersThatLeaveRoom(unsigned wanted) {
  const std::uint64_t per_worker = kWorkerStack + static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));  // its guard
  for (const auto& [resource, field] : {std::pair{RLIMIT_AS, "VmSize"}, std::pair{RLIMIT_DATA, "VmData"}}) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) continue;
    const std::uint64_t used = StatusBytes(field);
    const std::uint64_t room = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
    wanted = static_cast<unsigned>(std::min<std::uint64_t>(wanted, room / 8 / per_worker));
  }
  return wanted;
}

}  // namespace

WorkerPool::WorkerPool(unsigned wanted) : wanted_(WorkersThatLeaveRoom(wanted)) {
  // glibc's arena for each contending thread reserves 64 MiB of address space, which on
  // many cores alone fills a limit that one thread fits in; the conversions' few large
  // blocks are each mapped on their own, so one arena costs them nothing that shows.
  mallopt(M_ARENA_MAX, 1);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  pthread_attr_setstacksize(&attributes, kWorkerStack);
  threads_.reserve(wanted_);
  for (unsigned i = 0; i < wanted_; ++i) {
    pthread_t thread;
    const auto serve = [](void* pool) -> void* {
      static_cast<WorkerPool*>(pool)->Serve();
      return nullptr;
    };
    if (pthread_create(&thread, &attributes, serve, this) != 0) break;
    threads_.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
  // Made once every thread is serving: none is still starting when work is counted on it.
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return serving_ == threads_.size(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  for (const pthread_t thread : threads_) pthread_join(thread, nullptr);
}

void WorkerPool::Run(std::function<void()> work) {
  if (threads_.empty()) throw std::logic_error("the worker pool has no threads");
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  changed_.notify_one();  // only workers wait once the pool is made
}

void WorkerPool::Serve() {
  std::unique_lock lock(mutex_);
  ++serving_;
  changed_.notify_all();
  for (;;) {
    changed_.wait(lock, [&] { return ending_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // what it holds goes before the next is taken
    lock.lock();
  }
}
