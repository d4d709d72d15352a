#pragma once
// The one pool of worker threads that every conversion shares: the files of a batch and
// the strips of each PNG run on it, so that together they never keep more threads busy
// than the process has cores.
//
// Its threads are all started when the pool is made, on first use, and kept for the
// life of the process: a thread that could not be started then is simply not in the
// pool, so no later shortage (a cap on the user's threads that another process fills, an
// address space grown full) can fail, stop or abort work that was counted on it.
#include <functional>

// How many worker threads the pool holds: one for each of AvailableCores(), or the
// number that QEV_WORKER_THREADS gives (so that a test can meet a machine larger than its
// own); fewer under a limit on the address space, which their stacks may take only an
// eighth of, and fewer where no more could be started; possibly none.
unsigned WorkerThreads();

// Queues `work` for the next idle worker, in the order given. Throws std::bad_alloc, and
// std::logic_error when the pool has no workers. `work` must not throw.
void RunOnWorker(std::function<void()> work);

// Whether a conversion may start threads of its own beside the pool's (its decoding's),
// for one core the pool's files leave idle: the pool has a worker for every core.
// Where those threads cannot be had at the time, the conversion runs without them.
bool ThreadsToLend();
