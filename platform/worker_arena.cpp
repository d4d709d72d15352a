#include "platform/worker_arena.h"

#include <tbb/global_control.h>

#include "platform/available_cores.h"

// Every slot is a worker's: the thread that runs a batch only hands files out and names
// the outputs, so it takes no core from them. oneTBB keeps one worker fewer than the
// machine's cores unless told otherwise, counting on a calling thread that works too.
tbb::task_arena& WorkerArena() {
  static const int cores = static_cast<int>(AvailableCores());
  static tbb::global_control workers(tbb::global_control::max_allowed_parallelism, cores + 1);
  static tbb::task_arena arena(cores, 0);
  return arena;
}
