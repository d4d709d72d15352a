#pragma once
// A batch's files converted on a worker pool, with every result a user can see exactly as
// converting them one after the other gives (README.md, "For developers", says how).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "conversion/converter.h"
#include "platform/worker_pool.h"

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

// Twice as many files in flight as `pool` has workers (two with none), and the budget and
// the cap of MemoryShareNow, read now that the pool has its threads.
BatchSettings DefaultBatchSettings(const WorkerPool& pool);

struct BatchResult {
  std::size_t converted = 0;
  std::vector<std::pair<std::size_t, Status>> passed_over;  // item and why, in list order
  std::exception_ptr error;                                  // what ended the batch, if anything
  std::size_t stopped_at = 0;                                // the item that raised it
  std::vector<std::string> unsynced;  // which file systems' outputs may not be on the disk
};

// Told the index of the earliest item not yet done, at the start and after each item is
// committed, passed over or ends the batch, on the batch's thread; what it throws ends
// the batch as its error.
using BatchProgress = std::function<void(std::size_t next)>;

// Converts every file into its output in `format` on `pool`. Returns once every output
// is committed or discarded and no worker holds any file; throws nothing.
BatchResult ConvertBatch(WorkerPool& pool, const std::vector<BatchFile>& files, TargetFormat format,
                         const BatchSettings& settings, const BatchProgress& progress = {});
// The same with DefaultBatchSettings(pool): what reading them throws is the batch's error.
BatchResult ConvertBatch(WorkerPool& pool, const std::vector<BatchFile>& files, TargetFormat format,
                         const BatchProgress& progress = {});
