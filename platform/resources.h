#pragma once
// What a conversion may use beside its own thread, shared with the others that run at once.
#include "platform/memory_budget.h"
#include "platform/worker_pool.h"

struct Resources {
  WorkerPool* pool = nullptr;      // idle workers that help it; none: its own thread alone
  MemoryBudget* memory = nullptr;  // where helpers take memory, only where it fits; none: any
  bool spare_core = false;         // it may decode on a core that no other file is left for
};
