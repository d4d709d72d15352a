#pragma once
// The one pool of worker threads that every conversion shares: the files of a batch and
// the strips of each PNG run on it, so that together they never keep more threads busy
// than the process has cores.
#include <tbb/task_arena.h>

// Created on first use with AvailableCores() worker threads.
tbb::task_arena& WorkerArena();
