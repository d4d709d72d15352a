#pragma once
// A batch's files converted on every core, with every result a user can see exactly as
// converting them one after the other gives: the same files byte for byte, the same
// files passed over for the same reasons, the same item where an error ends the batch.
//
// The thread that runs the batch opens each file in list order, sizes it from its
// headers, reads it and hands it to the worker pool, which decodes it and encodes its
// output without giving the output its name; the same thread then names the outputs in
// list order. So an output appears only after every earlier item's output has appeared or
// the item was passed over. An error ends the batch at its item: earlier outputs are
// committed, outputs prepared for later items are discarded and no later item is started.
//
// A file whose input is an earlier item's output (by path, or by device and inode through
// another name or a symbolic link) is read only once that output is committed, and a file
// that cannot be found is looked for again once every earlier output is, since one of
// them may be it.
//
// Memory: a file takes, before it is read, the memory that its headers say converting it
// needs (its input as far as its RIFF header says it reaches, decoded pixels, the
// decoder's working memory, the encoder's on its own thread) from the batch's budget,
// and gives it back once converted; the next file starts while the total stays within the
// budget, and always when it would convert alone. What would make a file faster (the PNG
// encoder's helper threads, decoding on a spare core) takes its memory from the same
// budget, and only where it fits then; otherwise the file converts without it, as on one
// core. The default budget is MemoryShareNow's. Inside a memory cgroup (a container, a
// desktop's app scope), which kills a process that takes more than its limit rather than
// refuse it memory, a file that needs more than all that the cgroup and its ancestors
// still allow is "Out of memory" without being read: it ends the batch, as that error does.
//
// Alone: a file fails for want of memory or of disk space (ENOSPC, EDQUOT) only as it
// would one at a time. One whose memory or space ran short while any other file of the
// batch was in flight (read and not yet committed or discarded) at any moment since it was
// read is converted again once it is the earliest not done, after every later file in
// flight is discarded and no other converts, so alone; only what it meets alone is its
// result. The later files then start again.
//
// Workers: the pool's threads were all started when it was made (platform/worker_pool.h);
// with fewer than cores (a cap on the process's threads), the batch runs on those; with
// none, or once handing a file to one fails, the batch's own thread converts each file
// itself, one at a time.
//
// Errors of the batch's own thread (its progress callback, memory for its bookkeeping):
// no file is started any more, the batch waits until no worker holds any of its files,
// discards every output not committed and returns the error as the batch's error, at the
// earliest item not done.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "conversion/converter.h"

struct BatchFile {
  std::string input;
  std::string output;
};

struct BatchSettings {
  std::size_t files_in_flight;  // read and not yet committed, at most
  std::uint64_t memory_budget;  // bytes that the files converting may need together
  // Bytes that one file may need at most: one that needs more is "Out of memory".
  std::uint64_t memory_cap = std::numeric_limits<std::uint64_t>::max();
};

// Twice as many files in flight as the pool has workers (two with none), so that a
// worker whose file is done early goes on while an earlier, slower one converts; the
// budget and the cap of MemoryShareNow, read once the pool has its threads.
BatchSettings DefaultBatchSettings();

struct BatchResult {
  std::size_t converted = 0;
  std::vector<std::pair<std::size_t, Status>> passed_over;  // item and why, in list order
  std::exception_ptr error;                                  // what ended the batch, if anything
  std::size_t stopped_at = 0;                                // the item that raised it
  std::vector<std::string> unsynced;  // which file systems' outputs may not be on the disk
  // How far the batch went at once: the most files in flight, the most converting, and
  // the most memory that two or more converting at once needed together.
  std::size_t most_in_flight = 0;
  std::size_t most_converting = 0;
  std::uint64_t most_memory_together = 0;
};

// Told the index of the earliest item not yet done, at the start and after each item is
// committed, passed over or ends the batch; on the thread that called ConvertBatch. What
// it throws ends the batch as its error.
using BatchProgress = std::function<void(std::size_t next)>;

// Converts every file into its output in `format` on the worker pool, as above. Returns
// once every output is committed or discarded and every worker is done with the batch.
// Throws nothing: every error is in the result.
BatchResult ConvertBatch(const std::vector<BatchFile>& files, TargetFormat format, const BatchSettings& settings,
                         const BatchProgress& progress = {});
// The same with DefaultBatchSettings(), read inside: what reading them throws is the
// batch's error too, and nothing is started.
BatchResult ConvertBatch(const std::vector<BatchFile>& files, TargetFormat format, const BatchProgress& progress = {});
