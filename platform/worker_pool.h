#pragma once
// The one pool of worker threads that every conversion shares, a thread for each core
// (WorkerThreads): the files of a batch and the strips of each PNG share its threads
// rather than start their own. Beside it run the batch's own thread, which reads the
// inputs and names the outputs, and, for the one file at a time that is lent a spare core
// (ThreadsToLend), a decoding thread of that file's and libwebp's second thread, while the
// file's pool worker encodes the rows they give and its PNG strips go to idle workers. So
// the busy threads can outnumber the cores: by those two, and by the batch's thread while
// it reads.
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
