#include "platform/worker_arena.h"

#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/available_cores.h"

namespace {

// The threads of this process, as the kernel counts them; 0 when that cannot be read.
int ThreadsNow() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
  return 0;
}

// How many more threads the process may start now, up to `wanted`: each is started and
// kept until all are, then ended. An ended thread still counts against the caps for a
// moment after it is joined, until the kernel releases it; the count waits for that, so
// that the pool's workers find the room that was counted.
unsigned StartableThreads(unsigned wanted) {
  const int before = ThreadsNow();
  std::mutex mutex;
  std::condition_variable counted;
  bool done = false;
  std::vector<std::thread> threads;
  threads.reserve(wanted);
  for (unsigned i = 0; i < wanted; ++i) {
    try {
      threads.emplace_back([&] {
        std::unique_lock lock(mutex);
        counted.wait(lock, [&] { return done; });
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  counted.notify_all();
  for (std::thread& thread : threads) thread.join();
  // Within a second, or the process started threads of its own meanwhile.
  for (int wait = 0; wait < 1000 && ThreadsNow() > before; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return static_cast<unsigned>(threads.size());
}

// Every slot is a worker's: the thread that runs a batch only hands files out and names
// the outputs, so it takes no core from them. oneTBB keeps one worker fewer than the
// parallelism allowed, counting on a calling thread that works too. Without workers,
// every slot is kept for the threads that call execute(), so that none is ever asked for.
struct Pool {
  // The threads that one conversion starts for itself on a lent core.
  static constexpr unsigned kLentThreads = 2;

  Pool()
      : cores(static_cast<int>(AvailableCores())),
        startable(StartableThreads(static_cast<unsigned>(cores) + kLentThreads)),
        workers(std::min(startable, static_cast<unsigned>(cores))),
        parallelism(tbb::global_control::max_allowed_parallelism, workers + 1),
        arena(workers > 0 ? static_cast<int>(workers) : cores, workers > 0 ? 0 : static_cast<unsigned>(cores)) {}
  const int cores;
  const unsigned startable;
  const unsigned workers;
  tbb::global_control parallelism;
  tbb::task_arena arena;
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

}  // namespace

tbb::task_arena& WorkerArena() { return ThePool().arena; }

unsigned WorkerThreads() { return ThePool().workers; }

bool ThreadsToLend() {
  const Pool& pool = ThePool();
  return pool.startable == pool.workers + Pool::kLentThreads;
}
