#pragma once
// The one pool of worker threads that every conversion shares: the files of a batch and
// the strips of each PNG run on it, so that together they never keep more threads busy
// than the process has cores.
#include <tbb/task_arena.h>

// Created on first use with a worker thread for each of AvailableCores(), or as many as
// the process may start then: a cap on its threads (ulimit -u, a cgroup's pids.max) or on
// its address space may allow fewer, or none. oneTBB starts its workers only when work
// comes, and cannot survive failing to start one on a worker's behalf, so the pool never
// asks for more than were found startable.
tbb::task_arena& WorkerArena();

// How many worker threads the pool has. With none, work must not be enqueued in the
// arena, whose work then runs on the threads that call its execute().
unsigned WorkerThreads();

// Whether a conversion may start threads of its own beside the pool's (its decoding's
// two), for one core the pool's files leave idle: the process had room for them beyond
// every worker when the pool was made, so they cannot take the room of a worker that
// oneTBB has yet to start.
bool ThreadsToLend();
