#include "platform/worker_arena.h"

#include "platform/available_cores.h"

tbb::task_arena& WorkerArena() {
  static tbb::task_arena arena(static_cast<int>(AvailableCores()));
  return arena;
}
